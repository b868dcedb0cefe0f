// The journal while the plugin runs: what a checkpoint costs with 10,000 and 100,000 streams (the
// whole table written beside the journal, synced and renamed over it, with records still unread in
// the channel set back), and what noting a record costs on the packet path between checkpoints.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/journal/journal.h"

namespace {

using Orvik::VARN::ChannelGauge;
using Orvik::VARN::Journal;
using Orvik::VARN::SessionTableItem;
using Orvik::VARN::StateTable;
using Orvik::VARN::Time;
using Orvik::VARN::TimeSpan;

/// A channel that the benchmark moves on: every record adds a miniSEED packet's bytes.
struct Channel : ChannelGauge {
    uint64_t written() const override { return writtenBytes; }
    uint64_t unread() const override { return unreadBytes; }
    uint64_t capacity() const override { return 65536; }
    uint64_t writtenBytes = 0, unreadBytes = 0;
};

Time now;
Time clock() { return now; }
// The checkpoints' clock, which the checkpoint benchmark moves a minute on at each step.
double steadyNow = 0;
double steady() { return steadyNow; }

/// A journal of `streams` states in a folder of its own below /tmp, opened as the plugin opens it.
class Setup {
public:
    explicit Setup(int streams) {
        char name[] = "/tmp/varn-bench-XXXXXX";
        folder = mkdtemp(name);
        path = folder + "/journal";
        now = Time(2024, 6, 1, 12, 0, 0, 0);
        for (int i = 0; i < streams; ++i) {
            char id[32];
            snprintf(id, sizeof(id), "NN.S%06d..BHZ", i);
            states[id] = Time(2024, 6, 1, 11, 0, 0, i % 1000000);
        }
        items.resize(100);
        handles.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            items[i].net = "NN";
            char sta[16];
            snprintf(sta, sizeof(sta), "S%06d", int(i));
            items[i].sta = sta;
            items[i].cha = "BHZ";
            items[i].streamID = "NN." + items[i].sta + "..BHZ";
        }
        journal.setChannel(&channel);
        opened = journal.open();
    }
    ~Setup() { std::filesystem::remove_all(folder); }

    /// Forwards one record of stream `i` (of 100), ending 10 ms after the record before it.
    void forward(size_t i) {
        channel.writtenBytes += 572;
        end += TimeSpan(0.01);
        journal.note(handles[i], items[i], end);
    }

    std::string folder, path;
    StateTable states;
    // Far enough for the end times of every record a benchmark notes.
    TimeSpan threshold{1e10};
    Journal journal{states, path, threshold, clock, steady};
    Channel channel;
    std::vector<SessionTableItem> items;
    /// Each item's state, as its route keeps it.
    std::vector<Orvik::VARN::StateHandle> handles;
    Time end = Time(2024, 6, 1, 11, 30, 0, 0);
    bool opened = false;
};

// One checkpoint: the clock moves a minute on, and the next record's note writes the journal. The
// second argument is the number of records still unread in the channel, which the write sets back.
void Checkpoint(benchmark::State &state) {
    Setup setup(int(state.range(0)));
    if (!setup.opened) state.SkipWithError("the journal cannot be opened");
    const size_t pending = size_t(state.range(1));
    for (size_t i = 0; i < pending; ++i) setup.forward(i % 100);
    setup.channel.unreadBytes = pending * 572;
    for (auto _ : state) {
        now += TimeSpan(Journal::CheckpointInterval);
        steadyNow += Journal::CheckpointInterval;
        setup.forward(0);
    }
    state.counters["streams"] = double(state.range(0));
    state.counters["bytes"] = double(std::filesystem::file_size(setup.path));
}
BENCHMARK(Checkpoint)
    ->Args({10000, 0})
    ->Args({10000, 100})
    ->Args({100000, 0})
    ->Args({100000, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A record noted between checkpoints: the state, the ledger's entry (second argument 1; 0 is dump
// mode, where no channel is gauged) and the clock comparison.
void NoteBetweenCheckpoints(benchmark::State &state) {
    Setup setup(int(state.range(0)));
    if (!setup.opened) state.SkipWithError("the journal cannot be opened");
    if (state.range(1) == 0) setup.journal.setChannel(nullptr);
    size_t i = 0;
    for (auto _ : state) {
        setup.forward(i);
        i = i == 99 ? 0 : i + 1;
    }
    state.counters["streams"] = double(state.range(0));
}
BENCHMARK(NoteBetweenCheckpoints)
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kNanosecond);

}  // namespace
