// Signals at random moments: 50 runs of the plugin stopped with SIGTERM or SIGINT while it retries to
// connect, while the handshake waits for the answer, while data flows and around its reconnect waits.
// Each ends well inside the 5-second reconnect wait, with 1 while the handshake had not finished and 0 once
// it had, and leaves a journal that reads back with each stream at the end of the last record forwarded,
// never before it. SIGHUP and SIGPIPE change nothing. Stops on a full plugin channel, one that SeedLink
// reads slowly or not at all, end as promptly, with the journal at the last packet written whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/channelsamples.h"
#include "tests/support/channelwait.h"
#include "tests/support/closedport.h"
#include "tests/support/journalfile.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/silentport.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tools/varn_sim/protocol.h"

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

/// Of NN.STA..BHZ at 100 Hz; `channel` is the channel text of its packets, empty for miniSEED records.
Time endOfLastRecord(const std::vector<Testing::SampleRun> &runs, const std::string &channel = "BHZ") {
    int64_t end = 0;
    for (const Testing::SampleRun &run : Testing::runsOf(runs, "NN.STA", channel))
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
        // A stop while the plugin waits to connect ends with 1, any other with 0: also one that comes
        // while the answer to the request block is awaited. Around reconnects the stop may come in the
        // wait (0) or in the next connect (1); the connect on loopback is short, so that is rare.
        if (r.moment == AroundReconnects)
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.errors;
        else
            EXPECT_EQ(r.status, r.moment == ConnectRetries ? 1 : 0) << r.errors;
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

// The plugin a minute behind the simulator's live 100 Hz stream, with a journal of one old entry.
struct MinuteBehind {
    /// Starts the simulator and the plugin and waits for the plugin's request block, by which time
    /// its signal handlers are in place; false when either does not start or no request comes.
    bool start() {
        journal = dir.write("journal", Old);
        const std::string requests = dir.file("requests");
        return sim.start({"--stream", Stream, "--request-log", requests}, dir.path()) &&
               plugin.start({"-I", sim.address(), "-A", "NN.STA..BHZ", "-j", journal, "--begin",
                             begin.toString("%F %T")},
                            dir.path()) &&
               Testing::eventually([&] { return !Testing::readFile(requests).empty(); });
    }
    /// Success when `runs` hold every sample of the stream from `begin` to `end`, once.
    testing::AssertionResult covers(const std::vector<Testing::SampleRun> &runs, const Time &end) const {
        return Testing::coversGenerated(Testing::runsOf(runs, "NN.STA", "BHZ"), "NN.STA..BHZ", {100, 1},
                                        Testing::sampleIndex({100, 1}, begin),
                                        Testing::sampleIndex({100, 1}, end));
    }

    Testing::TempDir dir;
    Testing::SimServer sim;
    Testing::PluginProcess plugin;
    std::string journal;
    const Time begin{Time::GMT().seconds() - 60, 0};
};

TEST(Signals, HangUpAndBrokenPipeChangeNothing) {
    MinuteBehind live;
    ASSERT_TRUE(live.start());
    Testing::PluginProcess &plugin = live.plugin;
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
    EXPECT_TRUE(live.covers(runs, endOfLastRecord(runs)));
}

// A plugin channel that the test reads itself: slowly, in 256 bytes every 10 ms, so that a backlog
// keeps it full, until it stops reading as a SeedLink server that hangs would; after the plugin has
// ended, everything left is read.
class SlowChannel {
public:
    SlowChannel() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        readEnd = fds[0];
        writeEnd = fds[1];
        fcntl(writeEnd, F_SETPIPE_SZ, 4096);  // the smallest pipe: full after a few packets
        reader = std::thread([this] {
            char buffer[65536];
            for (ssize_t n = 1; n > 0;) {
                if (stalled && !drain) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                n = read(readEnd, buffer, drain ? sizeof(buffer) : 256);
                if (n > 0) received.append(buffer, size_t(n));
                if (n > 0) taken += size_t(n);
                if (!drain) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~SlowChannel() { finish(); }
    SlowChannel(const SlowChannel &) = delete;
    SlowChannel &operator=(const SlowChannel &) = delete;

    /// For the child's descriptor 63; the test's own copy is closed by the first call of closeWriteEnd.
    int child() const { return writeEnd; }
    void closeWriteEnd() {
        if (writeEnd >= 0) close(writeEnd);
        writeEnd = -1;
    }
    void stall() { stalled = true; }
    /// Reads on from now on, as fast as the reader can.
    void resume() { drain = true; }
    /// Bytes read so far.
    size_t bytesTaken() const { return taken; }
    /// Bytes that wait in the pipe unread; -1 when the pipe cannot tell.
    int unread() const {
        int bytes = -1;
        return ioctl(readEnd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    /// Reads everything to the end, once every writer has closed the channel; the bytes read.
    const std::string &finish() {
        closeWriteEnd();
        resume();
        if (reader.joinable()) reader.join();
        if (readEnd >= 0) close(readEnd);
        readEnd = -1;
        return received;
    }

private:
    int readEnd = -1, writeEnd = -1;
    std::atomic<bool> stalled{false}, drain{false};
    std::atomic<size_t> taken{0};
    std::string received;
    std::thread reader;
};

struct FullChannelResult {
    bool raw = true, stalled = false, blocked = false;
    int signal = 0, delayMs = 0, status = -1;
    double exitSeconds = -1;
    std::string errors, journal;
    bool wholePackets = false;
    StateTable states;
    Time lastForwardedEnd;
    /// The end of the last record that had been read from the channel when the signal was sent, and
    /// when the plugin had ended: the journal lies between them, claiming no record still unread.
    Time readAtSignal, readAtExit;
};

/// The end of the last record of NN.STA..BHZ among the whole packets of `bytes`.
Time endOfLastRecordIn(const std::string &bytes, bool raw) {
    std::vector<ChannelPacket> packets;
    Testing::decodeBytes(bytes, packets);
    return endOfLastRecord(Testing::sampleRuns(packets), raw ? "BHZ" : "");
}

FullChannelResult stopOnAFullChannel(bool raw, bool stalled, int signal, int delayMs) {
    FullChannelResult r;
    r.raw = raw;
    r.stalled = stalled;
    r.signal = signal;
    r.delayMs = delayMs;
    Testing::TempDir dir;
    Testing::SimServer sim;
    if (!sim.start({"--stream", raw ? Stream : "NN.STA..BHZ:100:MSEED/STEIM2/512"}, dir.path())) return r;
    const std::string journal = dir.write("journal", Old);
    SlowChannel channel;
    Testing::ChildProcess plugin;
    // Backlog for more than the slow reading takes in the time before the signal: ten minutes of RAW
    // packets, 600 kB; an hour of miniSEED records, which hold up to 800 samples each.
    const Time begin(Time::GMT().seconds() - (raw ? 600 : 3600), 0);
    if (!plugin.start({Testing::binPath("varn_plugin"), "-I", sim.address(), "-A", "NN.STA..BHZ", "-j",
                       journal, "--begin", begin.toString("%F %T")},
                      dir.path(), channel.child()))
        return r;
    channel.closeWriteEnd();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (stalled) {
        channel.stall();
        Testing::eventually([&] { return Testing::heldByTheChannel(plugin.id()); }, 5000);
    }
    r.blocked = Testing::heldByTheChannel(plugin.id());
    const size_t takenAtSignal = channel.bytesTaken();
    const auto sent = std::chrono::steady_clock::now();
    plugin.signal(signal);
    r.status = plugin.wait(Testing::ExitTimeoutMs);
    const size_t takenAtExit = channel.bytesTaken();
    r.exitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    r.errors = plugin.errors();
    std::vector<ChannelPacket> packets;
    const std::string &bytes = channel.finish();
    r.wholePackets = Testing::decodeBytes(bytes, packets) == DecodeStatus::End;
    r.readAtSignal = endOfLastRecordIn(bytes.substr(0, takenAtSignal), raw);
    r.readAtExit = endOfLastRecordIn(bytes.substr(0, takenAtExit), raw);
    r.lastForwardedEnd = endOfLastRecord(Testing::sampleRuns(packets), raw ? "BHZ" : "");
    r.journal = Testing::readFile(journal);
    r.states = Testing::readJournal(journal);
    return r;
}

TEST(Signals, StopsOnAFullChannelEndPromptlyWithTheJournalAtTheLastWholePacket) {
    constexpr int FullRuns = 40;
    std::mt19937 random(20260407);
    std::vector<std::tuple<bool, bool, int, int>> plan;
    for (int i = 0; i < FullRuns; ++i)
        plan.emplace_back(i % 2 == 0, i % 4 < 2, random() % 2 ? SIGTERM : SIGINT, 200 + int(random() % 2500));
    std::vector<FullChannelResult> results(FullRuns);
    std::atomic<int> next(0);
    std::vector<std::thread> workers;
    for (int w = 0; w < Parallel; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < FullRuns;) {
                const auto &p = plan[size_t(i)];
                results[size_t(i)] =
                    stopOnAFullChannel(std::get<0>(p), std::get<1>(p), std::get<2>(p), std::get<3>(p));
            }
        });
    for (std::thread &worker : workers) worker.join();

    std::vector<double> seconds;
    int blocked = 0;
    for (const FullChannelResult &r : results) {
        SCOPED_TRACE(testing::Message() << (r.signal == SIGTERM ? "SIGTERM" : "SIGINT") << " after "
                                        << r.delayMs << " ms, " << (r.raw ? "RAW" : "miniSEED")
                                        << ", channel " << (r.stalled ? "no longer read" : "read slowly"));
        seconds.push_back(r.exitSeconds);
        if (r.blocked) ++blocked;
        // A channel that is no longer read holds the plugin in its write until the signal.
        if (r.stalled) {
            EXPECT_TRUE(r.blocked);
        }
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        // A stop that does not free the write waits for a reader that never comes: the test's 60 s.
        EXPECT_LT(r.exitSeconds, 4.0);
        EXPECT_TRUE(r.wholePackets);
        EXPECT_EQ(r.states.count("NN.OLD..BHZ"), 1u) << r.journal;
        ASSERT_TRUE(r.lastForwardedEnd.valid());
        ASSERT_EQ(r.states.count("NN.STA..BHZ"), 1u) << r.journal;
        // Records still unread in the channel when the journal was written are not claimed; a reader
        // that reads on is waited for a moment, a stalled one is not.
        EXPECT_LE(r.states.at("NN.STA..BHZ"), r.lastForwardedEnd) << r.journal;
        EXPECT_GE(r.states.at("NN.STA..BHZ"), r.readAtSignal) << r.journal;
        EXPECT_LE(r.states.at("NN.STA..BHZ"), r.readAtExit) << r.journal;
        if (!r.stalled) {
            EXPECT_EQ(r.states.at("NN.STA..BHZ"), r.lastForwardedEnd) << r.journal;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::cout
        << "full channel: " << FullRuns << " stops, " << blocked
        << " of them while the plugin was blocked writing to the channel; exit after the signal: median "
        << (seconds[FullRuns / 2 - 1] + seconds[FullRuns / 2]) / 2 << " s, slowest " << seconds.back()
        << " s\n";
}

/// True when the process waits in a system call that a read of the server waits in: poll (7), ppoll
/// (271) or recvfrom (45).
bool waitingForData(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    return syscall >> number && (number == "7" || number == "271" || number == "45");
}

/// The status lines in `errors`, every other line in `others`.
std::vector<std::string> statusLines(const std::string &errors, std::string *others = nullptr) {
    std::vector<std::string> lines;
    std::istringstream text(errors);
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("status: ", 0) == 0)
            lines.push_back(line);
        else if (others)
            *others += line + "\n";
    }
    return lines;
}

/// The lines of one status that `plugin` was asked for (SIGUSR1), once its connection line has come;
/// empty when it did not come within 5 s. `seconds` is set to the time it took, polled every 20 ms.
std::vector<std::string> askForStatus(Testing::ChildProcess &plugin, double *seconds = nullptr) {
    const size_t before = statusLines(plugin.errors()).size();
    const auto sent = std::chrono::steady_clock::now();
    if (!plugin.signal(SIGUSR1)) return {};
    std::vector<std::string> lines;
    const bool came = Testing::eventually(
        [&] {
            lines = statusLines(plugin.errors());
            if (lines.size() <= before) return false;
            lines.erase(lines.begin(), lines.begin() + long(before));
            return lines.back().rfind("status: connect", 0) == 0;
        },
        5000);
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    return came ? lines : std::vector<std::string>();
}

/// The figures of a status's first line; `read` is false when the line is no such line.
struct StatusHead {
    bool read = false;
    std::string server;
    unsigned long long received = 0, waiting = 0;
};

StatusHead statusHead(const std::string &line) {
    static const std::regex head(
        "status: at [0-9T:.-]+Z, server (\\S+), up [0-9]+ s, ([0-9]+) bytes received, ([0-9]+) bytes wait in "
        "the channel");
    std::smatch parts;
    StatusHead figures;
    if (!std::regex_match(line, parts, head)) return figures;
    figures.read = true;
    figures.server = parts[1];
    figures.received = std::stoull(parts[2]);
    figures.waiting = std::stoull(parts[3]);
    return figures;
}

/// The records of a stream's status line ("status: ID N records, ..."); -1 when it is no such line.
long recordsOf(const std::string &line, const std::string &streamID) {
    const std::string prefix = "status: " + streamID + " ";
    if (line.rfind(prefix, 0) != 0) return -1;
    size_t end = 0;
    const long records = std::stol(line.substr(prefix.size()), &end);
    return line.compare(prefix.size() + end, 8, " records") == 0 ? records : -1;
}

// SeedLink stops reading at once: the plugin's write waits on the full channel, 4 KiB of miniSEED
// records or one raw packet of PIPE_BUF's size. Each status asked for comes while the channel is
// still unread and the write still waits, and says the bytes that wait in it: those of the records
// passed on, which the stream's line counts, and none of the record in flight. Once reading
// resumes, every record arrives whole, in order and once, and the journal ends at the last.
TEST(Signals, AStatusRequestWhileAWriteWaitsForSeedLinkIsAnsweredDuringTheWait) {
    constexpr int Records = 200;
    const struct {
        const char *format;
        unsigned long long packetBytes;
        std::string channel;  ///< of the stream's packets; empty for miniSEED records
    } cases[] = {{"MSEED/STEIM2/512", 572, ""}, {"RAW/INT32/1000", 4060, "HHZ"}};
    std::vector<double> delays;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        Testing::TempDir dir;
        Testing::SimServer sim;
        ASSERT_TRUE(sim.start({"--flood", "--streams", "1", "--records", std::to_string(Records),
                               "--streams-format", c.format, "--begin", "2024-01-01 00:00:00"},
                              dir.path()));
        const std::string journal = dir.write("journal", Old);
        SlowChannel channel;
        channel.stall();
        Testing::ChildProcess plugin;
        ASSERT_TRUE(plugin.start({Testing::binPath("varn_plugin"), "-I", sim.address(), "-A", "XX.S0000..HHZ",
                                  "-j", journal, "--begin", "2024-01-01 00:00:00"},
                                 dir.path(), channel.child()));
        channel.closeWriteEnd();
        ASSERT_TRUE(Testing::eventually([&] { return Testing::heldByTheChannel(plugin.id()); }, 5000))
            << plugin.errors();
        const int unread = channel.unread();
        for (int request = 0; request < 3; ++request) {
            SCOPED_TRACE(request);
            double seconds = 0;
            const std::vector<std::string> lines = askForStatus(plugin, &seconds);
            ASSERT_EQ(lines.size(), 3u) << plugin.errors();
            delays.push_back(seconds);
            EXPECT_TRUE(Testing::heldByTheChannel(plugin.id()));
            EXPECT_EQ(channel.bytesTaken(), 0u);
            EXPECT_EQ(channel.unread(), unread);
            const StatusHead head = statusHead(lines[0]);
            ASSERT_TRUE(head.read) << lines[0];
            EXPECT_EQ(head.server, sim.address());
            EXPECT_EQ(head.waiting, (unsigned long long)unread);
            const long records = recordsOf(lines[1], "XX.S0000..HHZ");
            EXPECT_GT(records, 0) << lines[1];
            EXPECT_EQ((unsigned long long)records * c.packetBytes, head.waiting) << lines[1];
            EXPECT_EQ(lines[2].rfind("status: connected, 0 reconnects, ", 0), 0u) << lines[2];
        }
        channel.resume();
        EXPECT_EQ(plugin.wait(Testing::ExitTimeoutMs), 0) << plugin.errors();
        std::string others;
        statusLines(plugin.errors(), &others);
        EXPECT_EQ(others, "");
        std::vector<ChannelPacket> packets;
        EXPECT_EQ(Testing::decodeBytes(channel.finish(), packets), DecodeStatus::End);
        EXPECT_EQ(packets.size(), size_t(Records));
        const std::vector<Testing::SampleRun> runs =
            Testing::runsOf(Testing::sampleRuns(packets), "XX.S0000", c.channel);
        ASSERT_EQ(runs.size(), size_t(Records));
        for (size_t i = 1; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].start, runs[i - 1].start + int64_t(runs[i - 1].values.size()) * 10000) << i;
        const int64_t end = runs.back().start + int64_t(runs.back().values.size()) * 10000;
        const int64_t first = Testing::sampleIndex(
            {100, 1}, Time(long(runs[0].start / 1000000), long(runs[0].start % 1000000)));
        EXPECT_TRUE(Testing::coversGenerated(runs, "XX.S0000..HHZ", {100, 1}, first,
                                             first + (end - runs[0].start) / 10000));
        const StateTable states = Testing::readJournal(journal);
        ASSERT_EQ(states.count("XX.S0000..HHZ"), 1u) << Testing::readFile(journal);
        EXPECT_EQ(states.at("XX.S0000..HHZ"), Time(long(end / 1000000), long(end % 1000000)));
        EXPECT_EQ(states.count("NN.OLD..BHZ"), 1u);
    }
    std::sort(delays.begin(), delays.end());
    std::cout << "status while a write waits for SeedLink: " << delays.size() << " answered after "
              << delays.front() << " to " << delays.back() << " s (polled every 20 ms)\n";
}

/// `count` samples 1, 2, ... of a stream at 100 Hz from `start`, as a RAW packet under request ID 1.
std::string rawPacket(const Time &start, int count) {
    std::string payload;
    const auto append = [&payload](int64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) payload += char(uint64_t(value) >> (8 * i));
    };
    append(start.seconds(), 8);
    append(start.microseconds(), 4);
    for (int i = 1; i <= count; ++i) append(i, 4);
    return Sim::packet(1, payload);
}

// A server of our own sends a known number of bytes, five RAW records of ten samples, and then holds
// the connection; SeedLink does not read at first. The status says every byte sent as received and
// the five packets as waiting in the channel; once the channel has been read, none waits, and the
// bytes received stay.
TEST(Signals, TheStatusSaysTheBytesReceivedAndTheBytesThatWaitInTheChannel) {
    std::string sent =
        Sim::responseLine("STATUS OK") +
        Sim::packet(
            0, "REQUESTS\n" + Sim::announceLine(1, "NN.STA..BHZ", "SFREQ:100/1, FMT:RAW/INT32") + "END\n");
    for (int record = 0; record < 5; ++record)
        sent += rawPacket(Time(2024, 3, 1, 0, 0, 0, record * 100000), 10);
    constexpr unsigned long long Packets = 5 * (60 + 10 * 4);
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([sent](Testing::LoopbackPeer &peer) {
        peer.readBytes(1);
        peer.write(sent);
        peer.readAll();
    }));
    Testing::TempDir dir;
    SlowChannel channel;
    channel.stall();
    Testing::ChildProcess plugin;
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_TRUE(plugin.start(
        {Testing::binPath("varn_plugin"), "-I", address, "-A", "NN.STA..BHZ", "-j", dir.file("journal")},
        dir.path(), channel.child()));
    channel.closeWriteEnd();
    ASSERT_TRUE(Testing::eventually([&] {
        return channel.unread() == int(Packets) && waitingForData(plugin.id());
    })) << plugin.errors();
    const struct {
        const char *when;
        unsigned long long waiting;
    } moments[] = {{"unread", Packets}, {"read", 0}};
    for (const auto &moment : moments) {
        SCOPED_TRACE(moment.when);
        if (moment.waiting == 0) {
            channel.resume();
            ASSERT_TRUE(Testing::eventually([&] { return channel.bytesTaken() == Packets; }));
        }
        const std::vector<std::string> lines = askForStatus(plugin);
        ASSERT_EQ(lines.size(), 3u) << plugin.errors();
        const StatusHead head = statusHead(lines[0]);
        ASSERT_TRUE(head.read) << lines[0];
        EXPECT_EQ(head.server, address);
        EXPECT_EQ(head.received, sent.size());
        EXPECT_EQ(head.waiting, moment.waiting);
        EXPECT_EQ(recordsOf(lines[1], "NN.STA..BHZ"), 5) << lines[1];
    }
    plugin.signal(SIGTERM);
    EXPECT_EQ(plugin.wait(Testing::ExitTimeoutMs), 0);
    server.stop();
}

// A stream with one packet every 100 s: after the first, the plugin waits for the server far longer
// than the test runs, so a status that came only with the next packet would never come.
TEST(Signals, AStatusRequestWhileThePluginWaitsForDataIsAnsweredAtOnce) {
    Testing::TempDir dir;
    Testing::SimServer sim;
    ASSERT_TRUE(sim.start({"--stream", "NN.SLO..LHZ:1:RAW/INT32/100"}, dir.path()));
    const std::string journal = dir.write("journal", Old);
    Testing::PluginProcess plugin;
    const Time begin(Time::GMT().seconds() - 150, 0);
    ASSERT_TRUE(plugin.start(
        {"-I", sim.address(), "-A", "NN.SLO..LHZ", "-j", journal, "--begin", begin.toString("%F %T")},
        dir.path()));
    // The connect and the handshake wait in poll too: statuses are asked for until one names the
    // stream, so that the plugin is known to wait for its data.
    size_t before = 0;
    for (int tries = 0; before == 0; ++tries) {
        ASSERT_LT(tries, 50) << plugin.process.errors();
        ASSERT_TRUE(Testing::eventually([&] { return waitingForData(plugin.process.id()); }));
        const size_t asked = statusLines(plugin.process.errors()).size();
        ASSERT_TRUE(plugin.process.signal(SIGUSR1));
        ASSERT_TRUE(Testing::eventually(
            [&] {
                const std::vector<std::string> lines = statusLines(plugin.process.errors());
                return lines.size() > asked && lines.back().rfind("status: connect", 0) == 0;
            },
            5000))
            << plugin.process.errors();
        const std::vector<std::string> lines = statusLines(plugin.process.errors());
        if (lines.size() >= asked + 2 && lines[lines.size() - 2].rfind("status: NN.SLO..LHZ ", 0) == 0)
            before = lines.size();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<double> delays;
    for (int request = 1; request <= 3; ++request) {
        ASSERT_TRUE(Testing::eventually([&] { return waitingForData(plugin.process.id()); }));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(plugin.process.signal(SIGUSR1));
        // Three lines each time: the report's, the stream's and the connection's.
        ASSERT_TRUE(Testing::eventually(
            [&] { return statusLines(plugin.process.errors()).size() == before + size_t(3 * request); },
            5000))
            << plugin.process.errors();
        delays.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    }
    std::string others;
    std::vector<std::string> lines = statusLines(plugin.process.errors(), &others);
    lines.erase(lines.begin(), lines.begin() + long(before));
    EXPECT_EQ(others, "");
    for (size_t i = 0; i < lines.size(); i += 3) {
        EXPECT_EQ(lines[i].rfind("status: at ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(", server " + sim.address() + ", up "), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i + 1].rfind("status: NN.SLO..LHZ 1 records, last ends ", 0), 0u) << lines[i + 1];
        EXPECT_EQ(lines[i + 2].rfind("status: connected, 0 reconnects, ", 0), 0u) << lines[i + 2];
    }
    EXPECT_EQ(plugin.process.wait(0), -1) << "the plugin ended";
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0);
    const std::vector<Testing::SampleRun> runs = Testing::sampleRuns(plugin.packets());
    const StateTable states = Testing::readJournal(journal);
    ASSERT_EQ(states.count("NN.SLO..LHZ"), 1u);
    EXPECT_EQ(Testing::runsOf(runs, "NN.SLO", "LHZ").size(), 1u);
    std::cout << "status while waiting for data: answered after " << delays[0] << ", " << delays[1] << ", "
              << delays[2] << " s (polled every 20 ms)\n";
}

// A server whose host does not answer holds the connect for the connect timeout, 10 s: a status
// asked for meanwhile comes during the connect, not after it.
TEST(Signals, AStatusRequestWhileTheConnectWaitsIsAnsweredDuringTheWait) {
    Testing::TempDir dir;
    Testing::SilentPort silent;
    Testing::PluginProcess plugin;
    ASSERT_TRUE(plugin.start({"-I", silent.address(), "-A", "NN.SLO..LHZ", "-j", ""}, dir.path()));
    ASSERT_TRUE(Testing::eventually([&] { return waitingForData(plugin.process.id()); }));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(plugin.process.signal(SIGUSR1));
    ASSERT_TRUE(Testing::eventually(
        [&] {
            const std::vector<std::string> lines = statusLines(plugin.process.errors());
            return !lines.empty() && lines.back().rfind("status: connect", 0) == 0;
        },
        5000))
        << plugin.process.errors();
    const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const std::vector<std::string> lines = statusLines(plugin.process.errors());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find(", server " + silent.address() + ", up "), std::string::npos)
        << lines.front();
    EXPECT_EQ(plugin.process.errors().find("Unable to connect"), std::string::npos)
        << "the status came only after the connect had failed:\n"
        << plugin.process.errors();
    plugin.process.signal(SIGTERM);
    EXPECT_GE(plugin.process.wait(Testing::ExitTimeoutMs), 0);
    std::cout << "status while the connect waits: answered after " << delay << " s\n";
}

// Requests every 50 ms while a minute of backlog flows and after it: the data comes through whole,
// on one connection, and only status lines are added to standard error.
TEST(Signals, StatusRequestsWhileDataFlowsChangeNothing) {
    MinuteBehind live;
    ASSERT_TRUE(live.start());
    Testing::PluginProcess &plugin = live.plugin;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(plugin.process.signal(SIGUSR1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0);
    std::string others;
    const std::vector<std::string> lines = statusLines(plugin.process.errors(), &others);
    EXPECT_EQ(others, "");
    // Signals that come close together may make one status; the connection's line closes each.
    size_t statuses = 0;
    for (const std::string &line : lines) {
        if (line.rfind("status: NN.STA..BHZ ", 0) == 0 || line.rfind("status: at ", 0) == 0) continue;
        EXPECT_EQ(line.rfind("status: connected, 0 reconnects, ", 0), 0u) << line;
        ++statuses;
    }
    EXPECT_GE(statuses, 10u);
    const std::vector<Testing::SampleRun> runs = Testing::sampleRuns(plugin.packets());
    const Time end = endOfLastRecord(runs);
    EXPECT_TRUE(live.covers(runs, end));
    const StateTable states = Testing::readJournal(live.journal);
    ASSERT_EQ(states.count("NN.STA..BHZ"), 1u);
    EXPECT_EQ(states.at("NN.STA..BHZ"), end);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
