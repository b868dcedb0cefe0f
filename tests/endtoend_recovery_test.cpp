// The plugin executable against the simulator when things go wrong: a connection dropped inside a
// header or a packet, SIGTERM while waiting for data, while waiting to reconnect and while the server
// is down, and a plugin channel whose reader has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "client/datetime.h"
#include "tests/support/casenames.h"
#include "tests/support/channelsamples.h"
#include "tests/support/closedport.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::ExitTimeoutMs;
using Testing::hasLine;
using Testing::join;
using Testing::PluginProcess;
using Testing::readFile;
using Testing::SimServer;
using Testing::TempDir;

const Sim::Rate Hz100 = {100, 1};
const std::string Stream = "NN.STA..BHZ:100:MSEED/STEIM2/512";
// A stop request must end the plugin well inside its 5-second waits; the waits poll every 500 ms.
const int PromptExitMs = 2000;
// Written back in its normal form, which shows that the journal was written at all.
const std::string Journal = "XX.OLD..HHZ 2023-11-14T22:13:20.500000Z\n";
const std::string JournalWritten = "XX.OLD..HHZ 2023-11-14T22:13:20.5Z\n";

// What the simulator sends before the first data packet: the answer and the announcement.
const size_t SessionStart =
    Sim::responseLine("STATUS OK").size() +
    Sim::packet(
        0, "REQUESTS\n" + Sim::announceLine(1, "NN.STA..BHZ", "SFREQ:100/1, UOM:M/S, FMT:MSEED") + "END\n")
        .size();
const size_t DataPacket = 6 + 512;

// The first connection ends `cut` bytes into the data after five whole records: the plugin
// connects again 5 seconds later and requests the stream from the end of the fifth record.
class DroppedConnection : public testing::TestWithParam<std::pair<size_t, std::string>> {};

TEST_P(DroppedConnection, IsResumedFromTheLastForwardedRecordWithNoRecordLost) {
    TempDir dir;
    SimServer server;
    const std::string log = dir.file("requests");
    const size_t cut = SessionStart + 5 * DataPacket + GetParam().first;
    ASSERT_TRUE(server.start({"--stream", Stream, "--request-log", log, "--fault-connection", "1",
                              "--cut-after", std::to_string(cut)},
                             dir.path()));
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(join({"-I", server.address(), "-A", "NN.*.*.BHZ"}, Testing::archiveWindow()),
                             dir.path()));
    EXPECT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();
    EXPECT_EQ(plugin.process.errors(), GetParam().second);

    const std::vector<Testing::SampleRun> runs = Testing::sampleRuns(plugin.packets());
    ASSERT_GT(runs.size(), 5u);
    const Time fifthEnd(TimeSpan(long(runs[4].start / 1000000), long(runs[4].start % 1000000)) +
                        TimeSpan(double(runs[4].values.size()) / 100));
    const std::string window = ":2024,1,1,0,1,0";
    const std::string second =
        "2 BEGIN REQUEST\n2 REALTIME OFF\n2 OUTOFORDER ON\n2 STREAM ADD NN.STA..BHZ\n2 TIME " +
        Testing::requestTime(fifthEnd) + window + "\n2 STREAM ADD NN.*.*.BHZ\n2 TIME 2024,1,1,0,0,0" +
        window + "\n2 END\n";
    const std::string requests = readFile(log);
    EXPECT_NE(requests.find(second), std::string::npos) << requests;
    EXPECT_TRUE(coversGenerated(runs, "NN.STA..BHZ", Hz100,
                                Testing::sampleIndex(Hz100, Testing::archiveBegin()),
                                Testing::sampleIndex(Hz100, Testing::archiveEnd())));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, DroppedConnection,
    testing::Values(std::make_pair(size_t(3), std::string()),
                    std::make_pair(size_t(300), std::string("Failed to read packet data from incoming packet "
                                                            "NN.STA..BHZ\n"))),
    Testing::CaseNames({"InsideAHeader", "InsideARecord"}));

// A plugin that has a session but no data yet: a realtime stream whose first packet is 50 s away.
TEST(EndToEnd, SIGTERMWhileWaitingForDataEndsThePluginAtOnceWithStatus0) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", "NN.SLO..BHZ:1:RAW/INT32/50"}, dir.path()));
    const std::string journal = dir.write("journal", Journal);
    PluginProcess plugin;
    ASSERT_TRUE(
        plugin.start({"-vvvv", "-I", server.address(), "-A", "NN.SLO..BHZ", "-j", journal}, dir.path()));
    ASSERT_TRUE(Testing::eventually([&] {
        return hasLine(plugin.process.errors(), "stream table update complete");
    })) << plugin.process.errors();
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(PromptExitMs), 0) << plugin.process.errors();
    EXPECT_EQ(readFile(journal), JournalWritten);
    EXPECT_TRUE(plugin.packets().empty());
}

TEST(EndToEnd, SIGTERMWhileWaitingToReconnectEndsThePluginAtOnceWithStatus0) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream, "--cut-after", std::to_string(SessionStart)}, dir.path()));
    const std::string journal = dir.write("journal", Journal);
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(
        join({"-vvv", "-I", server.address(), "-A", "NN.STA..BHZ", "-j", journal}, Testing::archiveWindow()),
        dir.path()));
    ASSERT_TRUE(Testing::eventually([&] {
        return hasLine(plugin.process.errors(), "Connection closed by peer");
    })) << plugin.process.errors();
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(PromptExitMs), 0) << plugin.process.errors();
    EXPECT_EQ(readFile(journal), JournalWritten);
}

TEST(EndToEnd, SIGTERMWhileTheServerIsDownEndsThePluginAtOnceWithStatus1) {
    TempDir dir;
    Testing::ClosedPort gone;
    const std::string where = gone.address();
    const std::string journal = dir.write("journal", Journal);
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start({"-vv", "-I", where, "-A", "NN.STA..BHZ", "-j", journal}, dir.path()));
    const std::string warning =
        "Unable to connect to " + where + ", trying again every 5 seconds: Connection refused";
    ASSERT_TRUE(Testing::eventually([&] { return hasLine(plugin.process.errors(), warning); }))
        << plugin.process.errors();
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(PromptExitMs), 1) << plugin.process.errors();
    EXPECT_EQ(plugin.process.errors(), warning + "\n");
    EXPECT_EQ(readFile(journal), JournalWritten);
}

TEST(EndToEnd, AChannelWhoseReaderHasGoneEndsThePluginWithStatus1) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
    // An hour of data: far more than the pipe holds, so the plugin is still writing when the reader goes.
    Testing::ChildProcess plugin;
    ASSERT_TRUE(plugin.start({Testing::binPath("varn_plugin"), "-I", server.address(), "-A", "NN.STA..BHZ",
                              "--archive", "--begin", "2024-01-01 00:00:00", "--end", "2024-01-01 01:00:00"},
                             dir.path(), channel[1]));
    close(channel[1]);
    char first[PluginHeaderSize + 512];
    size_t got = 0;
    while (got < sizeof(first)) {
        const ssize_t n = read(channel[0], first + got, sizeof(first) - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    EXPECT_EQ(got, sizeof(first));
    close(channel[0]);
    EXPECT_EQ(plugin.wait(ExitTimeoutMs), 1);
    EXPECT_EQ(plugin.errors(), "Link to SeedLink broken: -1: Broken pipe\n");
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
