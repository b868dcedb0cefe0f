// Bad input end to end: malformed stream files and journals, and servers that misbehave in every way
// varn_sim can, or that accept and never answer, send an endless line or claim huge packets. Each case
// has its message and exit status; none crashes, runs past its expected end, loses a record of a
// session that it finishes, or leaves a journal that does not read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>

#include "tests/support/channelsamples.h"
#include "tests/support/journalfile.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::join;
using Testing::TempDir;

const Sim::Rate Hz100 = {100, 1};
const std::string Stream = "NN.STA..BHZ:100:MSEED/STEIM2/512";

struct Outcome {
    int status;
    std::string errors, output;
    double seconds;
    std::vector<Testing::SampleRun> runs;
};

// Runs the plugin with `arguments` to its end, at most `limitSeconds`, and then stops it with SIGTERM.
Outcome runPlugin(const std::vector<std::string> &arguments, const std::string &workDir,
                  double limitSeconds) {
    Testing::PluginProcess plugin;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(plugin.start(arguments, workDir));
    int status = plugin.process.wait(int(limitSeconds * 1000));
    if (status < 0) {
        plugin.process.signal(SIGTERM);
        status = plugin.process.wait(Testing::ExitTimeoutMs);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {status, plugin.process.errors(), plugin.process.output(), seconds,
            Testing::sampleRuns(plugin.packets())};
}

// The journal reads back, and holds the entries it must.
std::map<std::string, Time> journalStates(const std::string &path) { return Testing::readJournal(path); }

TEST(BadInput, MalformedStreamFilesEndTheStartWithTheirMessage) {
    const std::string wrongID = ": wrong id: expected four items separated by .\n";
    const struct {
        const char *name;
        std::string content, errors;
    } cases[] = {
        {"an empty line", "NN.STA..BHZ\n\nNN.STB..BHZ\n", ":2" + wrongID},
        {"a leading blank", " NN.STA..BHZ\n", ":1" + wrongID},
        {"a tab before the channel list", "NN.STA..BHZ\t00.BHZ\n", "NN.STA..BHZ\t00.BHZ:1" + wrongID},
        {"five parts", "#comment\nNN.STA.00.BHZ.X\n", "NN.STA.00.BHZ.X:2" + wrongID},
        // The message quotes the token up to its first NUL.
        {"binary bytes", std::string("\x01\x02\xff\0\x7f", 5), "\x01\x02\xff:1" + wrongID},
        // A line is read no further than 4 KiB, which the message then quotes.
        {"a line of a million bytes", std::string(1000000, 'N') + "\n",
         std::string(4096, 'N') + ":1" + wrongID},
        {"only comments", "# nothing\n#NN.STA..BHZ\n", " holds none, and none is given with -A\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string path = dir.write("streams", c.content);
        const Outcome out = runPlugin({"-f", path}, dir.path(), 10);
        EXPECT_EQ(out.status, 1) << c.name;
        // A file without streams is named in full, a bad line by its token.
        const bool none = c.errors[0] == ' ';
        EXPECT_EQ(out.errors, none ? "No streams to request: " + path + c.errors : c.errors) << c.name;
        EXPECT_TRUE(out.runs.empty()) << c.name;
    }
}

TEST(BadInput, MalformedJournalsKeepTheirReadableEntriesAndTheSessionGoesOn) {
    const std::string good = "NN.OLD..BHZ 2023-11-14T22:13:20.5Z\n";
    const std::string badLine = ":1: not a stream ID and a time, kept as it stands\n";
    const struct {
        const char *name;
        std::string content;
        int status;
        std::string errors;  ///< after the journal's path
    } cases[] = {
        {"binary bytes", std::string("\x01\x02\xff\0\x7f \x80\x81\n", 9) + good, 0, badLine},
        {"an entry without its time", "NN.STA..BHZ\n" + good, 0, badLine},
        {"a time without a fraction", "NN.STA..BHZ 2023-11-14T22:13:20Z\n" + good, 0, badLine},
        {"a year of five digits", "NN.STA..BHZ 12023-11-14T22:13:20.5Z\n" + good, 0, badLine},
        {"a token of a million bytes", std::string(1000000, 'x') + " 2023\n" + good, 1,
         ": line 1 is longer than 4096 bytes; not started, the file is left as it is\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        Testing::SimServer server;
        ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
        const std::string journal = dir.write("journal", c.content);
        const Outcome out = runPlugin(
            join({"-A", "NN.STA..BHZ", "-j", journal}, Testing::emptyWindowSession(server)), dir.path(), 10);
        EXPECT_EQ(out.status, c.status) << c.name << ": " << out.errors;
        EXPECT_EQ(out.errors, (c.status == 0 ? journal : "Unable to read journal " + journal) + c.errors)
            << c.name;
        // The bad line leads, as it stands, and the readable entry follows: the file as it was.
        EXPECT_EQ(Testing::readFile(journal), c.content) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(journalStates(journal).count("NN.OLD..BHZ"), 1u) << c.name;
        }
    }
    // A folder in place of the journal: refused before anything is read or written.
    TempDir dir;
    Testing::SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
    const Outcome out = runPlugin(
        join({"-A", "NN.STA..BHZ", "-j", dir.path()}, Testing::emptyWindowSession(server)), dir.path(), 10);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.errors, "Journal " + dir.path() + " refused: a directory\n");
}

struct ServerCase {
    const char *name;
    std::vector<std::string> faults;  ///< varn_sim options, on its first connection only
    int status;
    std::string errors;
    double atMostSeconds;  ///< its expected end, one 5-second reconnect wait included where it has one
    bool complete;         ///< every record of the window reaches the channel
};

class MisbehavingServer : public testing::TestWithParam<ServerCase> {};

TEST_P(MisbehavingServer, EndsAsItShould) {
    const ServerCase &c = GetParam();
    TempDir dir;
    Testing::SimServer server;
    ASSERT_TRUE(server.start(
        join({"--stream", Stream, "--fault-connection", "1", "--fault-after", "2"}, c.faults), dir.path()));
    const std::string journal = dir.write("journal", "NN.OLD..BHZ 2023-11-14T22:13:20.5Z\n");
    const Outcome out = runPlugin(
        join({"-I", server.address(), "-A", "NN.STA..BHZ", "-j", journal}, Testing::archiveWindow()),
        dir.path(), c.atMostSeconds);
    EXPECT_EQ(out.status, c.status) << out.errors;
    EXPECT_EQ(out.errors, c.errors);
    EXPECT_LT(out.seconds, c.atMostSeconds);
    EXPECT_EQ(journalStates(journal).count("NN.OLD..BHZ"), 1u) << Testing::readFile(journal);
    if (c.complete) {
        EXPECT_TRUE(Testing::coversGenerated(out.runs, "NN.STA..BHZ", Hz100,
                                             Testing::sampleIndex(Hz100, Testing::archiveBegin()),
                                             Testing::sampleIndex(Hz100, Testing::archiveEnd())));
    }
}

const std::string Unreadable = "Failed to read packet data from incoming packet NN.STA..BHZ\n";

INSTANTIATE_TEST_SUITE_P(
    EveryFaultOfTheSimulator, MisbehavingServer,
    testing::Values(ServerCase{"refusal",
                               {"--answer", "ERROR: busy"},
                               1,
                               "Error in handshake, server responds: ERROR: busy\n",
                               3,
                               false},
                    ServerCase{"another answer",
                               {"--answer", "HELLO"},
                               1,
                               "Error in handshake, invalid response: HELLO\n",
                               3,
                               false},
                    ServerCase{
                        "unknown request ID", {"--unknown-id"}, 0, "ignoring DATA[] ... 512\n", 3, true},
                    ServerCase{"empty response line", {"--empty-line"}, 0, "", 3, true},
                    ServerCase{"response line of 250 characters",
                               {"--long-line"},
                               1,
                               "Invalid response: line exceeds maximum of 200 characters\n",
                               3,
                               false},
                    ServerCase{"fatal response",
                               {"--fatal-response"},
                               0,
                               "Fatal error: invalid response: STATUS FAILED\nHeader: connection closed\n",
                               8,
                               true},
                    ServerCase{"negative size", {"--negative-size"}, 0, Unreadable, 3, true},
                    ServerCase{"huge size",
                               {"--huge-size"},
                               0,
                               "NN.STA..BHZ: miniSEED record of 2147483647 bytes, longer than the 1048576 "
                               "bytes libmseed reads, skipped\n",
                               8,
                               true},
                    ServerCase{"short packet", {"--short-packet"}, 0, Unreadable, 8, true},
                    ServerCase{"cut inside a packet", {"--cut-after", "1500"}, 0, Unreadable, 8, true}),
    // The case's name in upper camel case: "another answer" runs as AnotherAnswer.
    [](const testing::TestParamInfo<ServerCase> &info) {
        std::string name;
        bool wordStart = true;
        for (const char *c = info.param.name; *c; ++c) {
            if (isalnum((unsigned char)*c)) name += wordStart ? char(toupper((unsigned char)*c)) : *c;
            wordStart = *c == ' ';
        }
        return name;
    });

// Servers of our own: one that accepts and never answers (the plugin waits for the answer until it is
// stopped, and then ends quietly with 0), one whose answer is a line without end,
// and one that claims a packet of 2 GiB after the answer and sends a little of it.
TEST(BadInput, ServersOfOurOwnNeverHangThePluginPastItsEnd) {
    const struct {
        const char *name;
        std::string sent;  ///< after the request block; nothing and a held connection when empty
        int status;
        std::string errors;
        double stoppedAfter;  ///< seconds after which the test stops the plugin
    } cases[] = {
        // Stopped while it waits for the answer: an orderly end.
        {"accepts and never answers", "", 0, "", 2},
        {"an endless line", Sim::packetHeader(0, 0x7fffffff) + std::string(100000, 'A'), 1,
         "Invalid response: line exceeds maximum of 200 characters\n", 5},
        {"a packet of 2 GiB",
         Sim::responseLine("STATUS OK") +
             Sim::packet(
                 0, "REQUESTS\n" + Sim::announceLine(1, "NN.STA..BHZ", "SFREQ:100/1, FMT:MSEED") + "END\n") +
             Sim::packetHeader(1, 0x7fffffff) + std::string(100000, 'A'),
         0,
         "NN.STA..BHZ: miniSEED record of 2147483647 bytes, longer than the 1048576 bytes libmseed reads, "
         "skipped\n",
         2},
    };
    for (const auto &c : cases) {
        TempDir dir;
        Testing::LoopbackServer server;
        const std::string sent = c.sent;
        ASSERT_TRUE(server.start([sent](Testing::LoopbackPeer &peer) {
            peer.readBytes(1);
            if (!sent.empty()) peer.write(sent);
            // Held open until the plugin closes it, so that no reconnect ends the case.
            peer.readAll();
        }));
        const std::string journal = dir.write("journal", "NN.OLD..BHZ 2023-11-14T22:13:20.5Z\n");
        const auto start = std::chrono::steady_clock::now();
        const Outcome out = runPlugin(
            {"-I", "127.0.0.1:" + std::to_string(server.port()), "-A", "NN.STA..BHZ", "-j", journal},
            dir.path(), c.stoppedAfter);
        EXPECT_EQ(out.status, c.status) << c.name << ": " << out.errors;
        EXPECT_EQ(out.errors, c.errors) << c.name;
        // Its end, or the stop request after the limit, comes within a second.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  c.stoppedAfter + 1)
            << c.name;
        EXPECT_EQ(journalStates(journal).count("NN.OLD..BHZ"), 1u) << c.name;
        server.stop();
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
