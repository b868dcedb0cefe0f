// Signals at random moments: 50 runs of the plugin stopped with SIGTERM or SIGINT while it retries to
// connect, while the handshake waits for the answer, while data flows and around its reconnect waits.
// Each ends well inside the 5-second reconnect wait, with 1 while the handshake had not finished and 0 once
// it had, and leaves a journal that reads back with each stream at the end of the last record forwarded,
// never before it. SIGHUP and SIGPIPE change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <thread>

#include "tests/support/channelsamples.h"
#include "tests/support/closedport.h"
#include "tests/support/journalfile.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::join;

// Ten samples a packet at 100 Hz: a packet every 0.1 s once the minute of backlog has gone.
const std::string Stream = "NN.STA..BHZ:100:RAW/INT32/10";
const std::string Old = "NN.OLD..BHZ 2023-11-14T22:13:20.5Z\n";
constexpr int Runs = 50;
constexpr int Parallel = 10;

enum Moment { ConnectRetries, AwaitingAnswer, DataFlow, AroundReconnects, Moments };
const char *const MomentNames[] = {"connect retries", "awaiting the answer", "data flow",
                                   "around reconnects"};

struct Result {
    Moment moment = DataFlow;
    int signal = 0;
    int delayMs = 0;
    int status = -1;
    double exitSeconds = -1;  ///< from the signal to the end
    std::string errors, journal;
    std::map<std::string, Time> states;
    Time lastForwardedEnd;  ///< of NN.STA..BHZ; null when nothing was forwarded
};

Time endOfLastRecord(const std::vector<Testing::SampleRun> &runs) {
    int64_t end = 0;
    for (const Testing::SampleRun &run : Testing::runsOf(runs, "NN.STA", "BHZ"))
        end = std::max(end, run.start + int64_t(run.values.size()) * 10000);
    return end ? Time(long(end / 1000000), long(end % 1000000)) : Time();
}

Result runOnce(Moment moment, int signal, int delayMs) {
    Result r;
    r.moment = moment;
    r.signal = signal;
    r.delayMs = delayMs;
    Testing::TempDir dir;
    Testing::SimServer sim;
    Testing::LoopbackServer silent;
    // Held for the whole run: a port merely found free could be taken by a simulator of a parallel run.
    Testing::ClosedPort closed;
    std::string address;
    if (moment == ConnectRetries) {
        address = closed.address();
    } else if (moment == AwaitingAnswer) {
        if (!silent.start([](Testing::LoopbackPeer &peer) { peer.readAll(); })) return r;
        address = "127.0.0.1:" + std::to_string(silent.port());
    } else {
        std::vector<std::string> arguments = {"--stream", Stream};
        // Every connection cut after 4000 bytes, a burst of backlog: 5-second waits with short sessions
        // between them.
        if (moment == AroundReconnects) arguments.insert(arguments.end(), {"--cut-after", "4000"});
        if (!sim.start(arguments, dir.path())) return r;
        address = sim.address();
    }
    const std::string journal = dir.write("journal", Old);
    Testing::PluginProcess plugin;
    const Time begin(Time::GMT().seconds() - 60, 0);
    if (!plugin.start({"-I", address, "-A", "NN.STA..BHZ", "-j", journal, "--begin", begin.toString("%F %T")},
                      dir.path()))
        return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto sent = std::chrono::steady_clock::now();
    plugin.process.signal(signal);
    r.status = plugin.process.wait(Testing::ExitTimeoutMs);
    r.exitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    r.errors = plugin.process.errors();
    r.lastForwardedEnd = endOfLastRecord(Testing::sampleRuns(plugin.packets()));
    r.journal = Testing::readFile(journal);
    r.states = Testing::readJournal(journal);
    silent.stop();
    return r;
}

TEST(Signals, FiftyStopsAtRandomMomentsEndPromptlyWithTheirStatusAndAJournalAtTheLastRecord) {
    std::mt19937 random(20261221);
    std::vector<Result> results(Runs);
    std::vector<std::tuple<Moment, int, int>> plan;
    for (int i = 0; i < Runs; ++i)
        plan.emplace_back(Moment(i % Moments), random() % 2 ? SIGTERM : SIGINT, 300 + int(random() % 6000));
    std::atomic<int> next(0);
    std::vector<std::thread> workers;
    for (int w = 0; w < Parallel; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < Runs;)
                results[size_t(i)] = runOnce(std::get<0>(plan[size_t(i)]), std::get<1>(plan[size_t(i)]),
                                             std::get<2>(plan[size_t(i)]));
        });
    for (std::thread &worker : workers) worker.join();

    double slowest = 0;
    int byMoment[Moments] = {}, statuses[2] = {};
    for (const Result &r : results) {
        SCOPED_TRACE(testing::Message() << (r.signal == SIGTERM ? "SIGTERM" : "SIGINT") << " after "
                                        << r.delayMs << " ms, " << MomentNames[r.moment]);
        ++byMoment[r.moment];
        slowest = std::max(slowest, r.exitSeconds);
        // Around reconnects the stop may come in the wait (0) or in the next handshake, which then does
        // not finish (1); the handshake on loopback is short, so that is rare.
        if (r.moment == AroundReconnects)
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.errors;
        else
            EXPECT_EQ(r.status, r.moment == DataFlow ? 0 : 1) << r.errors;
        ++statuses[r.status == 0 ? 0 : 1];
        // A stop that missed the exit flag sits out a whole 5-second wait; the margin below that is for
        // a loaded machine, where a prompt stop can still take a second or two.
        EXPECT_LT(r.exitSeconds, 4.0);
        EXPECT_EQ(r.states.count("NN.OLD..BHZ"), 1u) << r.journal;
        if (r.lastForwardedEnd.valid()) {
            ASSERT_EQ(r.states.count("NN.STA..BHZ"), 1u) << r.journal;
            EXPECT_EQ(r.states.at("NN.STA..BHZ"), r.lastForwardedEnd) << r.journal;
        } else {
            EXPECT_EQ(r.states.count("NN.STA..BHZ"), 0u) << r.journal;
        }
    }
    std::cout << "signals: " << Runs << " runs (" << byMoment[ConnectRetries] << " connect retries, "
              << byMoment[AwaitingAnswer] << " awaiting the answer, " << byMoment[DataFlow] << " data flow, "
              << byMoment[AroundReconnects] << " around reconnects); " << statuses[0] << " ended with 0, "
              << statuses[1] << " with 1; slowest exit " << slowest << " s\n";
}

TEST(Signals, HangUpAndBrokenPipeChangeNothing) {
    Testing::TempDir dir;
    Testing::SimServer sim;
    ASSERT_TRUE(sim.start({"--stream", Stream}, dir.path()));
    const std::string journal = dir.write("journal", Old);
    Testing::PluginProcess plugin;
    const Time begin(Time::GMT().seconds() - 60, 0);
    ASSERT_TRUE(plugin.start(
        {"-I", sim.address(), "-A", "NN.STA..BHZ", "-j", journal, "--begin", begin.toString("%F %T")},
        dir.path()));
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(plugin.process.signal(SIGHUP));
        ASSERT_TRUE(plugin.process.signal(SIGPIPE));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(plugin.process.wait(0), -1) << "the plugin ended: " << plugin.process.errors();
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0);
    EXPECT_EQ(plugin.process.errors(), "");
    const std::vector<Testing::SampleRun> runs = Testing::sampleRuns(plugin.packets());
    EXPECT_TRUE(Testing::coversGenerated(Testing::runsOf(runs, "NN.STA", "BHZ"), "NN.STA..BHZ", {100, 1},
                                         Testing::sampleIndex({100, 1}, begin),
                                         Testing::sampleIndex({100, 1}, endOfLastRecord(runs))));
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
