// The cost of many streams: a start with one -A option per stream, and a reconnect of a session that
// announced every stream (its announcements read, every stream carried over into the requests and
// the request block written).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "seedlink/plugin.h"

namespace {

using namespace Orvik::VARN;

/// A connection that takes every write and sends nothing.
class DiscardingSocket : public Socket {
public:
    int write(const char *, int len) override { return len; }
};

/// The plugin's command line with an -A option for each of `streams` streams NN.S<i>..BHZ.
class CommandLine {
public:
    explicit CommandLine(int streams) {
        args = {"varn_plugin", "-I", "127.0.0.1:1"};
        for (int i = 0; i < streams; ++i) {
            args.push_back("-A");
            args.push_back(streamID(i));
        }
        // The plugin starts only with its channel open; here it leads nowhere.
        if (fcntl(PluginChannelFd, F_GETFD) < 0) {
            const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(sink, PluginChannelFd);
            close(sink);
        }
        for (std::string &arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
    }
    static std::string streamID(int i) { return "NN.S" + std::to_string(i) + "..BHZ"; }
    int argc() const { return int(argv.size()) - 1; }
    char **arguments() { return argv.data(); }

private:
    std::vector<std::string> args;
    std::vector<char *> argv;
};

class ReconnectingApp : public App {
public:
    ReconnectingApp(int argc, char **argv) : App(argc, argv) {}

    /// The session's announcements of `streams` streams, each with a record forwarded.
    void announce(int streams) {
        sessionTable.handleResponse("REQUESTS", 8);
        for (int i = 0; i < streams; ++i) {
            const std::string line =
                "ID:" + std::to_string(i + 1) + ",SID:" + CommandLine::streamID(i) + ",SFREQ:100,FMT:MSEED";
            sessionTable.handleResponse(line.c_str(), int(line.size()));
            sessionTable.findItem(i + 1)->startTime = Time(1700000000 + i, 0);
        }
        sessionTable.handleResponse("END", 3);
    }
    /// What a reconnect does before it waits for the answer.
    void reconnect(Socket &socket) {
        carryOverSession();
        this->socket.reset(&socket, [](Socket *) {});
        sendRequestBlock();
    }
};

void StartWithStreams(benchmark::State &state) {
    CommandLine line(int(state.range(0)));
    for (auto _ : state) {
        App app(line.argc(), line.arguments());
        if (!app.init()) state.SkipWithError("init failed");
    }
    state.counters["streams"] = double(state.range(0));
}
BENCHMARK(StartWithStreams)->Arg(10000)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond);

void ReconnectWithStreams(benchmark::State &state) {
    const int streams = int(state.range(0));
    CommandLine line(streams);
    ReconnectingApp app(line.argc(), line.arguments());
    if (!app.init()) state.SkipWithError("init failed");
    DiscardingSocket socket;
    for (auto _ : state) {
        app.announce(streams);
        app.reconnect(socket);
    }
    state.counters["streams"] = double(streams);
}
BENCHMARK(ReconnectWithStreams)->Arg(10000)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
