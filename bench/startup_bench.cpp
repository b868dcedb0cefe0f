// Start-up cost of the plugin with many requested streams and a large journal: parsing, reading
// the stream file and the journal, and resuming the journal's streams; and the journal's write-back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "seedlink/plugin.h"

namespace {

using Orvik::VARN::App;

/// A stream file of `requests` streams (all concrete but ten wildcards) and a journal of ten times
/// as many entries: a tenth resume a concrete request, a tenth are covered by a wildcard, the rest
/// are requested by nothing.
class Setup {
public:
    explicit Setup(int requests) {
        char name[] = "/tmp/varn-bench-XXXXXX";
        folder = mkdtemp(name);
        streams = folder + "/streams";
        journal = folder + "/journal";
        std::ofstream streamFile(streams);
        for (int i = 0; i < requests - 10; ++i) streamFile << "NN.S" << i << "..BHZ\n";
        for (int k = 0; k < 10; ++k) streamFile << "W" << k << ".*.*.HH?\n";
        std::ofstream journalFile(journal);
        for (int j = 0; j < requests * 10; ++j) {
            if (j % 10 == 0)
                journalFile << "NN.S" << j / 10 << "..BHZ";
            else if (j % 10 == 1)
                journalFile << "W" << j % 7 << ".T" << j << ".00.HHZ";
            else
                journalFile << "ZZ.S" << j << "..BHZ";
            journalFile << " 2023-11-14T22:13:20.5Z\n";
        }
        args = {"varn_plugin", "-f", streams, "-j", journal};
        // The plugin starts only with its channel open; here it leads nowhere.
        if (fcntl(Orvik::VARN::PluginChannelFd, F_GETFD) < 0) {
            const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(sink, Orvik::VARN::PluginChannelFd);
            close(sink);
        }
        for (std::string &arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
    }
    ~Setup() { std::filesystem::remove_all(folder); }

    int argc() const { return int(argv.size()) - 1; }
    char **arguments() { return argv.data(); }

private:
    std::string folder, streams, journal;
    std::vector<std::string> args;
    std::vector<char *> argv;
};

void Startup(benchmark::State &state) {
    Setup setup(int(state.range(0)));
    for (auto _ : state) {
        App app(setup.argc(), setup.arguments());
        if (!app.init()) state.SkipWithError("init failed");
    }
    state.counters["requests"] = double(state.range(0));
    state.counters["journal entries"] = double(state.range(0) * 10);
}
BENCHMARK(Startup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void JournalWrite(benchmark::State &state) {
    Setup setup(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        App app(setup.argc(), setup.arguments());
        if (!app.init()) state.SkipWithError("init failed");
        state.ResumeTiming();
        app.done();
    }
    state.counters["journal entries"] = double(state.range(0) * 10);
}
BENCHMARK(JournalWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
