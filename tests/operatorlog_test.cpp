// The plugin's log as an operator reads it at -vv, from the real executable under a stand-in for the
// SeedLink server (descriptor 63 on a pipe, standard error read): sessions, their loss and return,
// failures said once with their reason and counted, a silent server given up, requests that match
// no stream, and repeated record conditions said once per stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/closedport.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tests/support/testcerts.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::PluginProcess;
using Testing::TempDir;

/// Lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        at = end + 1;
    }
    return found;
}

size_t lineCount(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// A minute of backlog, which a cut after 3000 bytes ends early in the first session; the second,
// 5 s later, resumes the stream. Two requests match nothing the server has.
TEST(OperatorLog, SessionsTheirLossAndReturnAndUnmatchedRequestsAreSaid) {
    TempDir dir;
    Testing::SimServer server;
    ASSERT_TRUE(server.start(
        {"--stream", "NN.STA..BHZ:100:MSEED/STEIM2/512", "--cut-after", "3000", "--fault-connection", "1"},
        dir.path()));
    const Time begin(Time::GMT().seconds() - 60, 0);
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start({"-vv", "-I", server.address(), "-A", "NN.STA..BHZ", "-A", "XX.MISSING..HHZ",
                              "-A", "YY.*.*.*", "--begin", begin.toString("%F %T")},
                             dir.path()));
    const std::string back = "Connection to " + server.address() + " back after ";
    EXPECT_TRUE(
        Testing::eventually([&] { return plugin.process.errors().find(back) != std::string::npos; }, 20000))
        << plugin.process.errors();
    plugin.process.signal(SIGTERM);
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0);

    const std::string errors = plugin.process.errors();
    const std::string unmatched =
        server.address() + " announced no stream for 2 of the requests: XX.MISSING..HHZ, YY.*.*.*";
    EXPECT_EQ(linesStarting(errors, "Connect"),
              (std::vector<std::string>{
                  "Connected to " + server.address() + ": 3 streams requested, 1 announced",
                  "Connection to " + server.address() +
                      " lost: closed by the server; connecting again in 5 seconds",
                  back + "5 s: 1 streams resumed, 1 announced",
              }))
        << errors;
    // Once per session.
    EXPECT_EQ(linesStarting(errors, unmatched).size(), 2u) << errors;
    // The cut falls inside a record, which is said once too.
    EXPECT_EQ(linesStarting(errors, "Failed to read packet data from incoming packet NN.STA..BHZ").size(),
              1u);
    EXPECT_EQ(lineCount(errors), 7u) << errors;
}

// A connection that cannot be made is retried every 5 s; its lines come once, the attempts are
// counted, and the exit gives their number.
TEST(OperatorLog, AFailedConnectIsSaidOnceWithItsReasonAndCounted) {
    TempDir dir;
    Testing::ClosedPort closed;
    Testing::TestCA ca;
    Testing::ServerCertificate expired;
    ASSERT_TRUE(ca.create(dir.path()));
    ASSERT_TRUE(ca.issue("expired", "IP:127.0.0.1", expired, Testing::Validity::Expired));
    Testing::SimServer tls;
    ASSERT_TRUE(tls.start({"--stream", "NN.STA..BHZ:100:MSEED/STEIM2/512", "--cert", expired.certFile,
                           "--key", expired.keyFile},
                          dir.path()));
    const struct {
        const char *name;
        std::string address;
        std::vector<std::string> lines;  ///< said once, in this order
    } cases[] = {
        {"refused",
         closed.address(),
         {"Unable to connect to " + closed.address() + ", trying again every 5 seconds: Connection refused"}},
        {"expired certificate",
         tls.address(),
         {"Failed to connect with SSL, error 1",
          "SSL certificate verification failed: certificate has expired",
          "Unable to connect to " + tls.address() +
              ", trying again every 5 seconds: TLS: certificate has expired"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool useTLS = c.address == tls.address();
        TempDir runDir;
        setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
        PluginProcess plugin;
        const bool started = plugin.start(
            {"-vv", "-I", (useTLS ? "varns://" : "") + c.address, "-A", "NN.STA..BHZ"}, runDir.path());
        unsetenv("SSL_CERT_FILE");
        ASSERT_TRUE(started);
        // Two attempts: at the start and 5 s later.
        EXPECT_EQ(plugin.process.wait(6500), -1);
        plugin.process.signal(SIGTERM);
        EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 1);
        const std::string errors = plugin.process.errors();
        std::vector<std::string> expected = c.lines;
        expected.push_back(c.address + ": unable to connect: 2 times in all since ");
        ASSERT_EQ(lineCount(errors), expected.size()) << errors;
        for (const std::string &line : expected) EXPECT_EQ(linesStarting(errors, line).size(), 1u) << errors;
    }
}

// A plain session to a port whose answer is a TLS alert record.
TEST(OperatorLog, APlainSessionAnsweredWithTLSSaysThePortSpeaksTLS) {
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([](Testing::LoopbackPeer &peer) {
        peer.readBytes(1);
        peer.write(std::string("\x15\x03\x03\x00\x02\x02\x32", 7));
    }));
    TempDir dir;
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start({"-I", address, "-A", "NN.STA..BHZ"}, dir.path()));
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 1);
    EXPECT_EQ(plugin.process.errors(), address + " seems to speak TLS: write the address as varns://" +
                                           address +
                                           "\nInvalid handshake response, expected ID 0 but got 789\n");
}

// A server that answers the request block, announces the stream, and then holds the connection
// without a byte: given up after the data time-out, unless it is 0.
TEST(OperatorLog, ASilentServerIsGivenUpAfterTheDataTimeout) {
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([](Testing::LoopbackPeer &peer) {
        peer.readBytes(1);
        peer.write(
            Sim::responseLine("STATUS OK") +
            Sim::packet(
                0, "REQUESTS\n" + Sim::announceLine(1, "NN.STA..BHZ", "SFREQ:100/1, FMT:MSEED") + "END\n"));
        peer.readAll();
    }));
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const std::string lost = "Connection to " + address + " lost: no data for 1 s (--data-timeout)";
    for (const char *timeout : {"1", "0"}) {
        SCOPED_TRACE(timeout);
        TempDir dir;
        PluginProcess plugin;
        ASSERT_TRUE(
            plugin.start({"-vv", "-I", address, "-A", "NN.STA..BHZ", "--data-timeout", timeout}, dir.path()));
        const bool given = Testing::eventually(
            [&] { return plugin.process.errors().find(lost) != std::string::npos; }, 3000);
        EXPECT_EQ(given, std::string(timeout) == "1") << plugin.process.errors();
        plugin.process.signal(SIGTERM);
        EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0);
    }
}

// 2000 records that all end two days ahead of the clock: the first is said, the rest are counted
// and their number given at the exit.
TEST(OperatorLog, RecordsBeyondTheFutureThresholdAreSaidOnceAndCounted) {
    TempDir dir;
    Testing::SimServer server;
    const Time ahead(Time::GMT().seconds() + 2 * 86400, 0);
    ASSERT_TRUE(server.start(
        {"--flood", "--streams", "1", "--records", "2000", "--begin", ahead.toString("%F %T")}, dir.path()));
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start({"-vv", "-I", server.address(), "-A", "XX.S0000..HHZ", "-j", ""}, dir.path()));
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0);
    const std::string errors = plugin.process.errors();
    EXPECT_EQ(linesStarting(errors, "XX.S0000..HHZ: end time offset threshold reached: ").size(), 2u)
        << errors;
    EXPECT_EQ(
        linesStarting(errors, "XX.S0000..HHZ: end time offset threshold reached: 2000 times in all since ")
            .size(),
        1u)
        << errors;
    EXPECT_EQ(lineCount(errors), 3u) << errors;
    EXPECT_EQ(plugin.packets().size(), 2000u);
}

// The check mode against a server with two streams: each request reported with what the server
// announced for it; nothing on descriptor 63, the journal as it was.
TEST(OperatorLog, TheCheckReportsTheRequestsAndTouchesNeitherChannelNorJournal) {
    TempDir dir;
    Testing::SimServer server;
    ASSERT_TRUE(server.start(
        {"--stream", "XX.STA1..HHZ:100:MSEED/STEIM2/512", "--stream", "XX.STA1..HHN:20:RAW/INT32/20"},
        dir.path()));
    Testing::ClosedPort closed;
    const std::string address = server.address();
    const std::string journalText = "XX.STA1..HHZ 2024-01-01T00:00:00.0000Z\n";
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string errors;
    } cases[] = {
        {"all announced",
         {"-I", address, "-A", "XX.STA1.*.*"},
         0,
         // The journal's stream is requested too, from where it stands.
         "Check: XX.STA1.*.*: XX.STA1..HHZ, XX.STA1..HHN\nCheck: XX.STA1..HHZ: XX.STA1..HHZ\nCheck passed: " +
             address + " took the request block and announced a stream for each of the 2 requests\n"},
        {"one missing",
         {"-I", address, "-A", "XX.STA1..HHZ", "-A", "XX.MISSING..HHZ"},
         1,
         "Check: XX.STA1..HHZ: XX.STA1..HHZ\nCheck: XX.MISSING..HHZ: no stream announced\nCheck failed: " +
             address + " announced no stream for 1 of the 2 requests\n"},
        {"refused",
         {"-I", closed.address(), "-A", "XX.STA1..HHZ"},
         1,
         "Check failed: unable to connect to " + closed.address() + ": Connection refused\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir runDir;
        const std::string journal = runDir.write("journal", journalText);
        PluginProcess plugin;
        ASSERT_TRUE(plugin.start(Testing::join({"--check", "-j", journal}, c.args), runDir.path()));
        EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), c.status);
        EXPECT_EQ(plugin.process.errors(), c.errors);
        EXPECT_EQ(plugin.process.output(), "");
        EXPECT_TRUE(plugin.packets().empty());
        EXPECT_EQ(Testing::readFile(journal), journalText);
        // No lock file and no checkpoint beside the journal.
        EXPECT_EQ(Testing::folderEntries(runDir.path()),
                  (std::vector<std::string>{"journal", "process.stderr", "process.stdout"}));
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
