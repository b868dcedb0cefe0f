// Fifty restarts: the plugin stopped by SIGTERM or SIGKILL at a random moment while an archive
// session of three streams (miniSEED passed as it is, miniSEED unpacked, RAW) flows, and started
// again from its journal; then once more to the end of the data. Together the runs forward every
// generated sample, and no record twice: the records that a resumed stream brings again are held
// back up to the journal's time, which after a SIGKILL is that of the last checkpoint, so that the
// records after it may come again then.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "tests/support/channelsamples.h"
#include "tests/support/journalfile.h"
#include "tests/support/mixedstreams.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::SampleRun;

using Stream = Testing::MixedStream;
constexpr auto &Streams = Testing::MixedStreams;

constexpr int Stops = 50;

struct Stop {
    int signal = 0;  ///< 0 for the last run, to the end of the data
    int status = -1;
    std::vector<SampleRun> runs;
    StateTable journal;  ///< as the run left it
};

int64_t microseconds(const Time &t) { return int64_t(t.seconds()) * 1000000 + t.microseconds(); }

TEST(Restarts, FiftyStopsByTermOrKillLoseNothingAndForwardNothingTwice) {
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // The simulator's records made once, 200 per stream from an hour ago, 10 ms apart: about 6 s of
    // them, which the stops cut about 150 ms apart. Fixed records, as an archive holds them: a resumed
    // request gets again the whole records that reach into its first second.
    const Time begin(long(Time::GMT().seconds() / 60 * 60 - 3600), 0);
    Testing::TempDir dir;
    Testing::SimServer server;
    std::vector<std::string> simArguments = {
        "--flood", "--records", "200",           "--begin",           begin.toString("%F %T"),
        "--pace",  "10",        "--request-log", dir.file("requests")};
    for (const Stream &s : Streams) simArguments.insert(simArguments.end(), {"--stream", s.definition});
    ASSERT_TRUE(server.start(simArguments, dir.path())) << server.errors();
    const std::vector<std::string> pluginArguments = {"-I",
                                                      server.address(),
                                                      "-f",
                                                      dir.write("streams", "NN.*.*.* 00.*\n"),
                                                      "-j",
                                                      dir.file("journal"),
                                                      "--archive",
                                                      "--begin",
                                                      begin.toString("%F %T")};

    std::vector<Stop> runs(Stops + 1);
    for (int i = 0; i <= Stops; ++i) {
        Stop &run = runs[size_t(i)];
        Testing::PluginProcess plugin;
        ASSERT_TRUE(plugin.start(pluginArguments, dir.path()));
        if (i < Stops) {
            run.signal = random() % 2 ? SIGKILL : SIGTERM;
            // Signalled once its request block is in, so that its handlers are in place.
            const std::string end = std::to_string(i + 1) + " END";
            ASSERT_TRUE(Testing::eventually([&] {
                return Testing::hasLine(Testing::readFile(dir.file("requests")), end);
            })) << "run "
                << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
            plugin.process.signal(run.signal);
        }
        run.status = plugin.process.wait(Testing::ExitTimeoutMs);
        run.runs = Testing::sampleRuns(plugin.packets());
        run.journal = Testing::readJournal(dir.file("journal"));
        if (i == Stops) {
            EXPECT_EQ(run.status, 0) << plugin.process.errors();
        }
    }

    int kills = 0, repeatedAfterKill = 0, overlapping = 0;
    for (const Stop &run : runs) kills += run.signal == SIGKILL;
    for (const Stream &s : Streams) {
        SCOPED_TRACE(s.id);
        const int64_t first = Testing::sampleIndex(s.rate, begin);
        std::vector<SampleRun> all;
        // Copies forwarded of each sample index from `first`.
        std::vector<int> copies;
        for (size_t i = 0; i < runs.size(); ++i) {
            // The journal's time when the run started: a record that ends by then was passed on.
            const StateTable &before = i > 0 ? runs[i - 1].journal : StateTable();
            const Time claimed = before.count(s.id) ? before.at(s.id) : Time();
            for (const SampleRun &run : Testing::runsOf(runs[i].runs, s.station, s.channel)) {
                all.push_back(run);
                const int64_t k = Sim::firstSampleAt(s.rate, run.start) - first,
                              n = int64_t(run.values.size()),
                              runEnd = run.start + n * 1000000 * s.rate.denominator / s.rate.numerator;
                ASSERT_GE(k, 0);
                if (copies.size() < size_t(k + n)) copies.resize(size_t(k + n), 0);
                bool whole = true, any = false;
                for (int64_t j = k; j < k + n; ++j) {
                    const bool again = copies[size_t(j)]++ > 0;
                    whole = whole && again;
                    any = any || again;
                }
                // One that repeats only some samples is another record of the server's, cut at the
                // start of the resumed request: it ends after the journal's time and is passed on.
                overlapping += any && !whole;
                if (!whole) continue;
                if (runEnd > microseconds(claimed))
                    ++repeatedAfterKill;
                else
                    ADD_FAILURE() << "run " << i << " forwarded the record from "
                                  << Time(long(run.start / 1000000), long(run.start % 1000000)).iso()
                                  << " again, which ends by the journal's " << claimed.iso();
            }
        }
        EXPECT_TRUE(Testing::coversGenerated(all, s.id, s.rate, first, first + int64_t(copies.size())));
    }
    std::cout << "restarts: " << Stops << " stops (" << kills << " by SIGKILL); records forwarded again "
              << "after a SIGKILL, ending after its journal's time: " << repeatedAfterKill
              << "; records that repeat the start of one passed on before: " << overlapping << "\n";
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
