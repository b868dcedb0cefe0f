// What must never hold the plugin, run against the real executables: a log reader that stalls,
// a stream file that is no file, a server that never accepts or answers a byte at a time, a long
// start-up that is stopped, and a SeedLink server that goes away while the streams are quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/support/closedport.h"
#include "tests/support/fullpipe.h"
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

using Clock = std::chrono::steady_clock;

// Ten samples a packet at 100 Hz with a minute of backlog: a debug line for every packet at -vvvv.
const std::string Stream = "NN.STA..BHZ:100:RAW/INT32/10";

// How long a stop may take before the test calls it held: far above the prompt exit, far below a
// wait that never ends.
constexpr int HeldMs = 5000;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The plugin at -vvvv with its standard error on a full pipe, stopped while the pipe is still full
// or after the test drained it once (and the plugin filled it again).
TEST(Stalls, AFullStandardErrorNeitherHoldsTheStopNorLosesTheCountOfItsLines) {
    for (const bool drainedOnce : {false, true}) {
        SCOPED_TRACE(drainedOnce ? "drained once" : "never drained");
        Testing::TempDir dir;
        Testing::SimServer sim;
        ASSERT_TRUE(sim.start({"--stream", Stream}, dir.path()));
        Testing::FullPipe errors(false);
        Testing::PluginProcess plugin;
        plugin.process.redirectErrors(errors.writeEnd());
        const std::string journal = dir.path() + "/journal";
        const Time begin(Time::GMT().seconds() - 60, 0);
        ASSERT_TRUE(plugin.start({"-vvvv", "-I", sim.address(), "-A", "NN.STA..BHZ", "-j", journal, "--begin",
                                  begin.toString("%F %T")},
                                 dir.path()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (drainedOnce) {
            std::string said;
            EXPECT_TRUE(Testing::eventually([&] {
                said += errors.drain();
                return said.find(" log lines were dropped while standard error took none\n") !=
                       std::string::npos;
            })) << said.substr(0, 2000);
        }
        const auto sent = Clock::now();
        plugin.process.signal(SIGTERM);
        const int status = plugin.process.wait(HeldMs);
        std::cout << "stopped after " << secondsSince(sent) << " s\n";
        if (status == -1) plugin.process.signal(SIGKILL);
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(plugin.packets().empty());
        EXPECT_EQ(Testing::readJournal(journal).count("NN.STA..BHZ"), 1u) << Testing::readFile(journal);
    }
}

// A stream file that never ends or never opens: refused at once, before anything is connected.
TEST(Stalls, AStreamFileThatIsNoRegularFileIsRefusedAtOnce) {
    Testing::TempDir dir;
    const std::string fifo = dir.path() + "/streams.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {std::string("/dev/zero"), fifo, dir.path()}) {
        SCOPED_TRACE(path);
        Testing::PluginProcess plugin;
        ASSERT_TRUE(plugin.start({"-I", "127.0.0.1:1", "-f", path}, dir.path()));
        const int status = plugin.process.wait(HeldMs);
        if (status == -1) plugin.process.signal(SIGKILL);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(plugin.process.errors(), "Stream file " + path + " is not a regular file\n");
    }
}

// A server that never accepts: the connect is given up after its bound of 10 s, not after the two
// minutes of the system's retries, and said as a failed connect.
TEST(Stalls, AConnectThatIsNeverAnsweredIsGivenUpAfterTenSeconds) {
    Testing::TempDir dir;
    Testing::SilentPort silent;
    Testing::PluginProcess plugin;
    const auto started = Clock::now();
    ASSERT_TRUE(plugin.start({"-vv", "-I", silent.address(), "-A", "NN.STA..BHZ"}, dir.path()));
    const std::string warning = "Unable to connect to 127.0.0.1:" + std::to_string(silent.port()) +
                                ", trying again every 5 seconds: Connection timed out";
    EXPECT_TRUE(
        Testing::eventually([&] { return Testing::hasLine(plugin.process.errors(), warning); }, 30000))
        << plugin.process.errors();
    std::cout << "given up after " << secondsSince(started) << " s\n";
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(HeldMs), 1);
}

// A server that answers the request block one byte a second, each byte well inside any bound on a
// single wait: the whole answer has a minute, then the connection counts as lost and the plugin
// connects again 5 s later.
TEST(Stalls, AnAnswerTrickledAByteASecondIsGivenUpAfterAMinute) {
    std::atomic<int> connections(0);
    Testing::LoopbackServer trickle;
    ASSERT_TRUE(trickle.start([&](Testing::LoopbackPeer &peer) {
        ++connections;
        std::string block;
        char byte;
        while (block.find("END\n") == std::string::npos && peer.read(&byte, 1) == 1) block += byte;
        const std::string answer = Sim::packetHeader(0, 200) + "STATUS OK\n" + std::string(190, ' ');
        for (char c : answer) {
            if (!peer.write(std::string(1, c))) return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }));
    Testing::TempDir dir;
    Testing::PluginProcess plugin;
    const auto started = Clock::now();
    ASSERT_TRUE(
        plugin.start({"-I", "127.0.0.1:" + std::to_string(trickle.port()), "-A", "NN.STA..BHZ"}, dir.path()));
    EXPECT_TRUE(Testing::eventually([&] { return connections >= 2; }, 100000)) << plugin.process.errors();
    std::cout << "connected again after " << secondsSince(started) << " s\n";
    EXPECT_EQ(plugin.process.errors(), "Seek: connection closed by peer\n");
    // Stopped while it awaits the second answer: an orderly end.
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(HeldMs), 0);
    trickle.stop();
}

// SIGTERM while the plugin still reads its 50,000 streams off the command line (the most the system
// passes): a quiet exit with status 0, as a stop while it runs; not a link to SeedLink reported
// broken because the stop took the channel away.
TEST(Stalls, AStopDuringALongStartIsAQuietExit) {
    Testing::TempDir dir;
    Testing::ClosedPort closed;
    std::vector<std::string> arguments = {"-vv", "-I", closed.address()};
    for (int i = 0; i < 50000; ++i)
        arguments.insert(arguments.end(), {"-A", "NN.S" + std::to_string(i) + "..BHZ"});
    Testing::PluginProcess plugin;
    ASSERT_TRUE(plugin.start(arguments, dir.path()));
    // Long enough for the plugin to have set up its signal handling, well before it has read its
    // command line.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0);
    EXPECT_EQ(plugin.process.errors(), "");
}

// The SeedLink server goes away while the stream is quiet, so that no write fails: the plugin sees
// the channel's reader gone while it waits for data, and ends as on a broken link, its journal
// written with the records passed on.
TEST(Stalls, ASeedLinkServerGoneWhileTheStreamsAreQuietEndsThePlugin) {
    Testing::TempDir dir;
    Testing::SimServer sim;
    // A packet of 100 samples at 1 Hz every 100 s; the start 300 s back gives three at once.
    ASSERT_TRUE(sim.start({"--stream", "NN.STA..BHZ:1:RAW/INT32/100"}, dir.path()));
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
    const std::string journal = dir.path() + "/journal";
    const Time begin(Time::GMT().seconds() - 300, 0);
    Testing::ChildProcess plugin;
    ASSERT_TRUE(plugin.start({Testing::binPath("varn_plugin"), "-I", sim.address(), "-A", "NN.STA..BHZ", "-j",
                              journal, "--begin", begin.toString("%F %T")},
                             dir.path(), channel[1]));
    close(channel[1]);
    // The backlog arrives, then nothing more for a while.
    size_t received = 0;
    for (pollfd ready = {channel[0], POLLIN, 0}; poll(&ready, 1, received > 0 ? 1000 : 10000) == 1;) {
        char block[4096];
        const ssize_t count = read(channel[0], block, sizeof(block));
        if (count <= 0) break;
        received += size_t(count);
    }
    ASSERT_GT(received, 0u) << plugin.errors();
    const auto gone = Clock::now();
    close(channel[0]);
    const int status = plugin.wait(HeldMs);
    std::cout << "ended after " << secondsSince(gone) << " s\n";
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Testing::hasLine(plugin.errors(), "Link to SeedLink broken: -1: Broken pipe"))
        << plugin.errors();
    EXPECT_EQ(Testing::readJournal(journal).count("NN.STA..BHZ"), 1u) << Testing::readFile(journal);
}

// A RAW packet far larger than the memory the plugin may map: its samples go to the channel as they
// are read, and the stream moves on to the end of all of them.
TEST(Stalls, ARawPacketLargerThanTheMemoryItMayMapPassesThrough) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps far more than the limit itself";
#endif
    const int64_t samples = 25000000;  // 100 MB
    const Time start(2024, 3, 1, 0, 0, 0, 0);
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([&](Testing::LoopbackPeer &peer) {
        std::string block;
        char byte;
        while (block.find("END\n") == std::string::npos && peer.read(&byte, 1) == 1) block += byte;
        std::string time(12, '\0');
        for (int i = 0; i < 8; ++i) time[size_t(i)] = char(uint64_t(start.seconds()) >> (8 * i));
        if (!peer.write(Sim::responseLine("STATUS OK") +
                        Sim::packet(0, "REQUESTS\n" +
                                           Sim::announceLine(2, "NN.STB..HHZ", "SFREQ:20/1, FMT:RAW/INT32") +
                                           "END\n") +
                        Sim::packetHeader(2, int32_t(12 + samples * 4)) + time))
            return;
        const std::string megabyte(1 << 20, '\0');
        for (int64_t sent = 0; sent < samples * 4; sent += int64_t(megabyte.size()))
            if (!peer.write(megabyte.substr(0, size_t(std::min<int64_t>(samples * 4 - sent, 1 << 20)))))
                return;
        peer.write(Sim::responseLine("EOD"));
        peer.readAll();
    }));
    Testing::TempDir dir;
    const std::string journal = dir.path() + "/journal";
    const int channel = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Testing::ChildProcess plugin;
    plugin.limitAddressSpace(64 << 20);
    ASSERT_TRUE(
        plugin.start({Testing::binPath("varn_plugin"), "-I", "127.0.0.1:" + std::to_string(server.port()),
                      "-A", "NN.STB..HHZ", "-j", journal, "--begin", "2024-01-01 00:00:00"},
                     dir.path(), channel));
    close(channel);
    EXPECT_EQ(plugin.wait(Testing::ExitTimeoutMs), 0) << plugin.errors();
    EXPECT_EQ(Testing::readJournal(journal),
              (std::map<std::string, Time>{{"NN.STB..HHZ", start + TimeSpan(1250000.0)}}))
        << Testing::readFile(journal);
    server.stop();
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
