// The plugin executable against the simulator over loopback, its plugin channel on a pipe: records
// passed through, unpacked and RAW, checked sample by sample; dump mode; EOD; a restart from the
// journal; unknown request IDs; logins; TLS with a test CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "client/datetime.h"
#include "tests/support/channelsamples.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tests/support/testcerts.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::coversGenerated;
using Testing::ExitTimeoutMs;
using Testing::hasLine;
using Testing::join;
using Testing::PluginProcess;
using Testing::readFile;
using Testing::runsOf;
using Testing::sampleIndex;
using Testing::SimServer;
using Testing::TempDir;

// Constants in a source file are initialised from top to bottom, so the rates must stay above the
// sample indices computed from them.
const Sim::Rate Hz100 = {100, 1}, Hz20 = {20, 1};
// Appended to a stream ID to make a simulator definition, hence the leading colon. It fits BHZ
// streams only in tests that compare against Hz100.
const std::string MSEED = ":100:MSEED/STEIM2/512";
const std::vector<std::string> Window = Testing::archiveWindow();
// Index range of the window's samples, the end exclusive: the window is the minute from 2024-01-01
// 00:00:00, so 6000 samples at 100 Hz and 1200 at 20 Hz.
const int64_t First100 = sampleIndex(Hz100, Testing::archiveBegin()),
              End100 = sampleIndex(Hz100, Testing::archiveEnd());
const int64_t First20 = sampleIndex(Hz20, Testing::archiveBegin()),
              End20 = sampleIndex(Hz20, Testing::archiveEnd());

// One session takes all three routes through the plugin at once. The window has an end, so the
// plugin exits by itself and its channel can be read as a whole afterwards.
TEST(EndToEnd, RecordsPassThroughUnpackedAndRawSampleForSample) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", "NN.STA..BHZ" + MSEED, "--stream", "NN.UNP..BHZ" + MSEED,
                              "--stream", "NN.RAW..HHZ:20:RAW/INT32/50"},
                             dir.path()));
    // The second column, .BHZ, is what makes the plugin unpack NN.UNP; the two lines without it
    // leave their streams in the form in which they arrive.
    const std::string streams = dir.write("streams", "NN.STA..BHZ\nNN.UNP..BHZ .BHZ\nNN.RAW..HHZ\n");
    // Only a path so far: the plugin finds no journal there, which accounts for the single line
    // expected on standard error, and writes one when it ends.
    const std::string journal = dir.file("journal");
    PluginProcess plugin;
    ASSERT_TRUE(
        plugin.start(join({"-I", server.address(), "-f", streams, "-j", journal}, Window), dir.path()));
    EXPECT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();
    EXPECT_EQ(plugin.process.errors(), "Unable to load last state from file " + journal + "\n");

    const std::vector<Testing::SampleRun> runs = Testing::sampleRuns(plugin.packets());
    EXPECT_TRUE(coversGenerated(runsOf(runs, "NN.STA"), "NN.STA..BHZ", Hz100, First100, End100));
    // Unpacked records carry the header's codes as stored: blank-padded station, blank location.
    EXPECT_TRUE(coversGenerated(runsOf(runs, "NN.UNP  ", "  BHZ"), "NN.UNP..BHZ", Hz100, First100, End100));
    EXPECT_TRUE(coversGenerated(runsOf(runs, "NN.RAW", "HHZ"), "NN.RAW..HHZ", Hz20, First20, End20));
    // The three checks above look only at their own stream codes. The total shows that no run came
    // under any other code, such as an unpacked record with differently padded names.
    EXPECT_EQ(runs.size(), runsOf(runs, "NN.STA").size() + runsOf(runs, "NN.UNP  ", "  BHZ").size() +
                               runsOf(runs, "NN.RAW", "HHZ").size());
    // Entries are ordered by stream ID, not as in the stream file. Each time is the end of the
    // last sample's interval, which is the end of the window, and not the time of that sample.
    EXPECT_EQ(readFile(journal),
              "NN.RAW..HHZ 2024-01-01T00:01:00.0000Z\nNN.STA..BHZ 2024-01-01T00:01:00.0000Z\n"
              "NN.UNP..BHZ 2024-01-01T00:01:00.0000Z\n");
}

// Ends before the time, which differs from run to run. The count follows from the window: 60 s at
// 20 Hz are 1200 samples, at 50 a packet 24 packets.
const std::string RawSkipped =
    "NN.RAW..HHZ: RAW stream, not dumpable: its packets are skipped\nNN.RAW..HHZ: RAW packets skipped in "
    "dump mode: 24 times in all since ";

// No -j is given here, so the journal follows the records on standard output and the test has to
// take the two apart.
TEST(EndToEnd, DumpModeWritesTheRecordsAndThenTheJournalToStandardOutput) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", "NN.STA..BHZ" + MSEED, "--stream", "NN.RAW..HHZ:20:RAW/INT32/50"},
                             dir.path()));
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(join({"--dump", "-I", server.address(), "-A", "NN.*.*.*"}, Window), dir.path()));
    EXPECT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();

    const std::string journal = "NN.STA..BHZ 2024-01-01T00:01:00.0000Z\n";
    const std::string output = plugin.process.output();
    ASSERT_GE(output.size(), journal.size());
    // The records are binary, so the journal is split off by its known length and not by searching
    // for a line. All that stands before it must then parse as records.
    EXPECT_EQ(output.substr(output.size() - journal.size()), journal);
    const std::vector<Testing::SampleRun> dumped =
        Testing::recordRuns(output.substr(0, output.size() - journal.size()));
    EXPECT_TRUE(coversGenerated(dumped, "NN.STA..BHZ", Hz100, First100, End100));

    // Nothing goes to descriptor 63; the RAW stream is said once and skipped, its count at the exit.
    EXPECT_TRUE(plugin.packets().empty());
    // rfind with position 0 tests for a prefix, since the time at the end of the text is not
    // known.
    EXPECT_EQ(plugin.process.errors().rfind(RawSkipped, 0), 0u) << plugin.process.errors();
    const std::string errors = plugin.process.errors();
    // Two line ends mean one notice and one total; a message for each of the 24 packets would show
    // up here.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
}

// The README's example: dump mode as an operator runs it by hand, without a descriptor 63.
TEST(EndToEnd, DumpModeRunsWithoutADescriptor63) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", "NN.STA..BHZ" + MSEED, "--stream", "NN.RAW..HHZ:20:RAW/INT32/50"},
                             dir.path()));
    // Started as a bare child process with no channel argument. The journal goes to a file this
    // time, so the whole of standard output can be parsed as records.
    Testing::ChildProcess plugin;
    ASSERT_TRUE(plugin.start(join({Testing::binPath("varn_plugin"), "--dump", "-I", server.address(), "-A",
                                   "NN.*.*.*", "-j", dir.file("journal")},
                                  Window),
                             dir.path()));
    EXPECT_EQ(plugin.wait(ExitTimeoutMs), 0) << plugin.errors();
    EXPECT_TRUE(
        coversGenerated(Testing::recordRuns(plugin.output()), "NN.STA..BHZ", Hz100, First100, End100));
    EXPECT_NE(plugin.errors().find(RawSkipped), std::string::npos) << plugin.errors();
}

// Both runs use one server and one journal but separate directories, so what the second run knows
// of the first comes from the journal.
TEST(EndToEnd, ARestartResumesEachStreamFromItsJournalEntry) {
    TempDir dir;
    SimServer server;
    const std::string log = dir.file("requests");
    ASSERT_TRUE(server.start({"--stream", "NN.STA..BHZ" + MSEED, "--request-log", log}, dir.path()));
    const std::string journal = dir.file("journal");
    // A recent window, so that the resumed request, which the journal leaves open-ended, ends at the
    // moment of the request in archive mode.
    const Time begin(long(Time::GMT().seconds()) - 120, 0), middle = begin + TimeSpan(30.0);
    // Has no --end: the first run adds one to stop at the middle, the second runs with these
    // arguments as they are.
    const std::vector<std::string> args = {"-I",    server.address(), "-A",      "NN.STA..BHZ",          "-j",
                                           journal, "--archive",      "--begin", begin.toString("%F %T")};

    TempDir firstDir;
    PluginProcess first;
    ASSERT_TRUE(first.start(join(args, {"--end", middle.toString("%F %T")}), firstDir.path()));
    ASSERT_EQ(first.process.wait(ExitTimeoutMs), 0) << first.process.errors();
    // Fatal on a mismatch, because the rest of the test takes the middle as the point of
    // resumption.
    ASSERT_EQ(readFile(journal), "NN.STA..BHZ " + middle.iso() + "\n");

    TempDir secondDir;
    PluginProcess second;
    ASSERT_TRUE(second.start(args, secondDir.path()));
    ASSERT_EQ(second.process.wait(ExitTimeoutMs), 0) << second.process.errors();
    // The log puts the connection's number before each line, and the second run is the server's
    // second connection. Nothing follows the colon, as the resumed request has no end time.
    EXPECT_TRUE(hasLine(readFile(log), "2 TIME " + Testing::requestTime(middle) + ":")) << readFile(log);

    const std::string text = readFile(journal);
    Time last;
    // Takes what lies between the first space and the final line feed, Z included. With an
    // 11-character ID and a 25-character time the text has 38 characters, and 38 - 11 - 2 = 25.
    // This relies on the journal holding one entry.
    ASSERT_TRUE(
        last.fromString(text.substr(text.find(' ') + 1, text.size() - text.find(' ') - 2), "%FT%T.%fZ"))
        << text;
    // Without this an unchanged journal would give an empty range below, and the sample check
    // would have nothing to compare.
    EXPECT_GT(last, middle);
    EXPECT_TRUE(coversGenerated(Testing::sampleRuns(second.packets()), "NN.STA..BHZ", Hz100,
                                sampleIndex(Hz100, middle), sampleIndex(Hz100, last)));
}

// One stream is announced, so ID 2 belongs to no request. The stray payload must still be read to
// its end, or the next header would be taken from the middle of it; the full sample check at the
// end shows that the framing held.
TEST(EndToEnd, PacketsOfAnUnknownRequestIDAreSkippedAndNothingElse) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(
        server.start({"--stream", "NN.STA..BHZ" + MSEED, "--unknown-id", "--fault-after", "3"}, dir.path()));
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(join({"-vv", "-I", server.address(), "-A", "NN.STA..BHZ"}, Window), dir.path()));
    EXPECT_EQ(plugin.process.wait(ExitTimeoutMs), 0);
    EXPECT_EQ(plugin.process.errors(), "Connected to " + server.address() +
                                           ": 1 streams requested, 1 announced\nUnknown data request ID 2\n"
                                           "ignoring DATA[] ... 512\n");
    EXPECT_TRUE(
        coversGenerated(Testing::sampleRuns(plugin.packets()), "NN.STA..BHZ", Hz100, First100, End100));
}

TEST(EndToEnd, ALoginIsSentOnlyAsItWasGivenAndARefusedOneEndsThePlugin) {
    // The credentials go in front of the host in the server address. A refused login must end the
    // plugin with status 1 rather than start the usual retries.
    const struct {
        std::string credentials;
        int status;
        std::string errors;
    } cases[] = {
        {"op:Secr3t@", 0, ""},
        {"op:wrong@", 1, "Error in handshake, server responds: ERROR: authentication failed\n"},
        {"", 1, "Error in handshake, server responds: ERROR: authentication failed\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        // A new server for each case, so that the login is always looked for on connection 1 and
        // in a log of its own.
        SimServer server;
        const std::string log = dir.file("requests");
        ASSERT_TRUE(server.start(
            {"--stream", "NN.STA..BHZ" + MSEED, "--user", "op", "--password", "Secr3t", "--request-log", log},
            dir.path()));
        PluginProcess plugin;
        ASSERT_TRUE(plugin.start(join({"-I", server.address(c.credentials), "-A", "NN.STA..BHZ"}, Window),
                                 dir.path()));
        EXPECT_EQ(plugin.process.wait(ExitTimeoutMs), c.status) << c.credentials;
        EXPECT_EQ(plugin.process.errors(), c.errors) << c.credentials;
        // The line is expected for the wrong password too, since it was sent and then refused. The
        // log shows asterisks in place of the password.
        EXPECT_EQ(hasLine(readFile(log), "1 AUTH op ***"), !c.credentials.empty()) << readFile(log);
    }
}

TEST(EndToEnd, TLSWithATestCA) {
    TempDir dir;
    Testing::TestCA ca;
    Testing::ServerCertificate certificate;
    ASSERT_TRUE(Testing::makeTestCertificates(dir.path(), ca, certificate));
    SimServer server;
    ASSERT_TRUE(server.start(
        {"--stream", "NN.STA..BHZ" + MSEED, "--cert", certificate.certFile, "--key", certificate.keyFile},
        dir.path()));
    // Both plugins get the same arguments, so the trust anchor alone decides between a session and
    // a refusal.
    const std::vector<std::string> args =
        join({"-vv", "-I", server.address("varns://"), "-A", "NN.STA..BHZ"}, Window);

    // The plugin inherits the trust anchor from the environment.
    setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
    PluginProcess trusting;
    // The result is kept and asserted only after unsetenv: a fatal assertion returns from the test
    // at once and would leave the variable set for the tests that follow. The child already has
    // its own copy of the environment.
    const bool started = trusting.start(args, dir.path());
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(started);
    EXPECT_EQ(trusting.process.wait(ExitTimeoutMs), 0) << trusting.process.errors();
    EXPECT_TRUE(
        coversGenerated(Testing::sampleRuns(trusting.packets()), "NN.STA..BHZ", Hz100, First100, End100));

    // Without the CA the server is not trusted: no session, only retries until the plugin is stopped.
    TempDir otherDir;
    // The variable is pointed at another file and not merely left unset, because OpenSSL would
    // then fall back on the system's default certificates.
    setenv("SSL_CERT_FILE", otherDir.write("empty.pem", "").c_str(), 1);
    PluginProcess distrusting;
    const bool startedToo = distrusting.start(args, otherDir.path());
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(startedToo);
    const std::string warning = "Unable to connect to 127.0.0.1:" + std::to_string(server.port()) +
                                ", trying again every 5 seconds: TLS: unable to get local issuer certificate";
    EXPECT_TRUE(Testing::eventually([&] { return hasLine(distrusting.process.errors(), warning); }))
        << distrusting.process.errors();
    // A failed handshake is retried like any failed connect, so the plugin would not end by
    // itself. Status 1 tells that it was stopped without ever having had a session.
    distrusting.process.signal(SIGTERM);
    EXPECT_EQ(distrusting.process.wait(ExitTimeoutMs), 1);
    EXPECT_TRUE(distrusting.packets().empty());
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
