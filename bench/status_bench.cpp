// Cost of the status bookkeeping that every forwarded record pays (its route's tally): one stream, and
// 10,000 streams whose records come in turn; the tallies of 10,000 streams added before a status; and
// a report of 10,000 streams.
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
    std::vector<StatusReport::Tally> tallies(size_t(state.range(0)));
    const Time end(2024, 1, 1, 0, 0, 10, 0);
    size_t next = 0;
    for (auto _ : state) {
        tallies[next].count(end);
        if (++next == tallies.size()) next = 0;
    }
    benchmark::DoNotOptimize(tallies.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(forwardedRecord)->ArgName("streams")->Arg(1)->Arg(10000);

// The tallies of every stream added to the report, as before each status.
void tallies(benchmark::State &state) {
    const std::vector<std::string> ids = streamIDs(int(state.range(0)));
    StatusReport status;
    StatusReport::Tally tally;
    tally.count(Time(2024, 1, 1, 0, 0, 10, 0));
    for (auto _ : state)
        for (const std::string &id : ids) status.add(id, tally);
    state.SetItemsProcessed(state.iterations() * int64_t(ids.size()));
}
BENCHMARK(tallies)->ArgName("streams")->Arg(10000)->Unit(benchmark::kMillisecond);

void reportOfStreams(benchmark::State &state) {
    const std::vector<std::string> ids = streamIDs(int(state.range(0)));
    StatusReport status;
    StatusReport::Tally tally;
    tally.count(Time(2024, 1, 1, 0, 0, 10, 0));
    for (const std::string &id : ids) status.add(id, tally);
    for (auto _ : state) benchmark::DoNotOptimize(status.report());
}
BENCHMARK(reportOfStreams)->ArgName("streams")->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
