// Cost of one packet on the plugin channel: a miniSEED record and a raw packet of 100 samples, written
// to /dev/null, which isolates the writer and its system call, and to a pipe that a thread drains, as
// a SeedLink server reads it: the pipe as it was handed over, and the one the plugin writes, opened
// anew without blocking for its wake-up (set_plugin_wakeup).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "seedlink/plugin.h"

namespace {

using namespace Orvik::VARN;

const PluginTime Time = {2024, 1, 0, 0, 0, 0};

/// Where descriptor 63 goes.
enum Kind { DevNull, Pipe, PipeWithWakeup };

// Descriptor 63 on /dev/null, or on a pipe whose other end a thread reads until the channel closes.
class Channel {
public:
    explicit Channel(int64_t kind) {
        int fds[2] = {-1, -1};
        if (kind != DevNull && pipe(fds) == 0) {
            dup2(fds[1], PluginChannelFd);
            close(fds[1]);
            if (kind == PipeWithWakeup) set_plugin_wakeup(-1, nullptr, nullptr);
            readEnd = fds[0];
            drain = std::thread([this] {
                char buffer[65536];
                while (read(readEnd, buffer, sizeof(buffer)) > 0) {
                }
            });
        } else {
            const int fd = open("/dev/null", O_WRONLY);
            dup2(fd, PluginChannelFd);
            close(fd);
        }
    }
    ~Channel() {
        close(PluginChannelFd);
        if (drain.joinable()) drain.join();
        if (readEnd >= 0) close(readEnd);
    }

private:
    int readEnd = -1;
    std::thread drain;
};

void miniSEEDRecord(benchmark::State &state) {
    const Channel channel(state.range(0));
    const std::string record(PluginRecordSize, 'r');
    for (auto _ : state)
        if (send_mseed("NN.STA", record.data(), PluginRecordSize) != PluginRecordSize)
            state.SkipWithError("write");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(miniSEEDRecord)->ArgName("channel")->Arg(DevNull)->Arg(Pipe)->Arg(PipeWithWakeup);

void rawSamples(benchmark::State &state) {
    const Channel channel(state.range(0));
    const std::vector<int32_t> samples(100, 7);
    for (auto _ : state)
        if (send_raw3("NN.STA", "BHZ", &Time, 0, -1, samples.data(), 100) != 400)
            state.SkipWithError("write");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(rawSamples)->ArgName("channel")->Arg(DevNull)->Arg(Pipe)->Arg(PipeWithWakeup);

}  // namespace
