// Cost of the status bookkeeping that every forwarded record pays: one stream, and 10,000 streams
// whose records come in turn under their request IDs; and the cost of a report of 10,000 streams.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/status/status.h"

namespace {

using namespace Orvik::VARN;

std::vector<std::string> streamIDs(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back("XX.S" + std::to_string(10000 + i).substr(1) + "..HHZ");
    return ids;
}

void forwardedRecord(benchmark::State &state) {
    const std::vector<std::string> ids = streamIDs(int(state.range(0)));
    StatusReport status;
    const Time end(2024, 1, 1, 0, 0, 10, 0);
    size_t next = 0;
    for (auto _ : state) {
        status.forwarded(int(next) + 1, ids[next], end);
        if (++next == ids.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(forwardedRecord)->ArgName("streams")->Arg(1)->Arg(10000);

void reportOfStreams(benchmark::State &state) {
    const std::vector<std::string> ids = streamIDs(int(state.range(0)));
    StatusReport status;
    for (size_t i = 0; i < ids.size(); ++i)
        status.forwarded(int(i) + 1, ids[i], Time(2024, 1, 1, 0, 0, 10, 0));
    for (auto _ : state) benchmark::DoNotOptimize(status.report());
}
BENCHMARK(reportOfStreams)->ArgName("streams")->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
