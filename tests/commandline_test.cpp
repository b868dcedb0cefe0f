// The plugin executable started with operator command lines: exit status, messages on standard
// error, the journal file before and after, and the table on standard output without a journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "seedlink/plugin.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/process.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::TempDir;

// Two states whose times differ in form: reading and writing back shortens ".500000Z" to ".5Z" but
// leaves ".0000Z" as it is. A test can thus tell a journal that was never touched from one that
// was read and rewritten.
const std::string Journal =
    "NN.STA..BHZ 2023-11-14T22:13:20.500000Z\nXX.OLD..HHZ 2023-11-14T22:13:21.0000Z\n";
// The same two states as the plugin writes them, on file or on standard output. A journal already
// in this form comes out unchanged.
const std::string JournalRewritten =
    "NN.STA..BHZ 2023-11-14T22:13:20.5Z\nXX.OLD..HHZ 2023-11-14T22:13:21.0000Z\n";
// Ends both address errors below: alone for a port out of range such as 65536, after a line of its
// own for an unknown protocol.
const std::string AddressHint =
    "Wrong input address format, expected [[varn|varns]://][user:pass@]host[:port]\n";

/// The plugin with `channelFd` as its descriptor 63: by default /dev/null, a channel that takes
/// everything, as the SeedLink server always gives one.
Testing::ProcessResult plugin(const TempDir &dir, std::vector<std::string> args, int channelFd = -2) {
    // `args` is a copy, so putting the executable in front does not change the caller's list.
    args.insert(args.begin(), Testing::binPath("varn_plugin"));
    // The default is -2 because -1 already has a meaning: start the plugin without a channel.
    // Close-on-exec keeps this descriptor's own number from staying open in the started program.
    const int devNull = channelFd == -2 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const Testing::ProcessResult result =
        Testing::runProcess(args, "", dir.path(), channelFd == -2 ? devNull : channelFd);
    // Closes what was opened here; a descriptor handed in stays the caller's to close.
    if (devNull >= 0) close(devNull);
    return result;
}

// The expected help is a file in the source tree and is compared character for character, so a
// changed option needs that file changed too. The plugin ends the text with one more newline,
// which the cases add.
std::string helpText() { return Testing::readFile(VARN_SOURCE_DIR "/tests/data/help_text.txt"); }

// Expected where no stream file was named; with a file that holds no streams the message names its
// path instead.
const std::string NoStreams = "No streams to request: give them with -A or in a stream file (-f)\n";
// Goes to standard output when the version is asked for, but opens the messages on standard error
// from -vvv on.
const std::string Version = "varn_plugin " VARN_VERSION "\n";

TEST(PluginCommandLine, RejectedStartsEndWithStatusOneAndTheirMessage) {
    // The whole of standard error is compared, so the order of the messages counts too. The last
    // three cases differ by verbosity alone: -vvv adds the version and the number of recovered
    // states, -vvvv also the lines on the way out. Asking for help belongs here because it ends
    // with status 1 and prints to standard error.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, NoStreams},
        {{"varn_plugin1", "second"},
         "too many positional options have been specified on the command line\n" + helpText() + "\n"},
        {{"-A", "NN.STA..BHZ", "--begin", "2024-01-02 00:00:00", "--end", "2024-01-01 23:59:59"},
         "Wrong time window: the end 2024-01-01T23:59:59.0000Z lies before the start "
         "2024-01-02T00:00:00.0000Z\n"},
        {{"--help"}, helpText() + "\n"},
        {{"-vvvv", "-h"}, helpText() + "\n"},
        {{"--bogus"}, "unrecognised option '--bogus'\n" + helpText() + "\n"},
        {{"--dump", "--dump"}, "option '--dump' cannot be specified more than once\n" + helpText() + "\n"},
        {{"-A"}, "the required argument for option '--add-stream' is missing\n" + helpText() + "\n"},
        {{"-A", "NN.STA.BHZ"}, "Invalid streamID 'NN.STA.BHZ'\n"},
        {{"-A", "NN.STA..BHZ", "--begin", "2023-01-01"},
         "Wrong start time format, expected 'YEAR-MONTH-DAY HOUR:MINUTE:SECOND'\n"},
        {{"-A", "NN.STA..BHZ", "--end", "2023-01-01T00:00:00"},
         "Wrong end time format, expected 'YEAR-MONTH-DAY HOUR:MINUTE:SECOND'\n"},
        {{"-A", "NN.STA..BHZ", "-I", "varnx://H"}, "unsupported protocol: varnx\n" + AddressHint},
        {{"-A", "NN.STA..BHZ", "-I", "H:65536"}, AddressHint},
        {{"-A", "NN.STA..BHZ", "-f", "missing"}, "Failed to open streams from file missing\n"},
        {{"-vvvv"},
         Version + "Recovered 0 states\nNo requests given, nothing to do\n" + NoStreams +
             "leaving ::done\nFlushing states\n"},
        {{"-v", "--verbosity", "4"},
         Version + "Recovered 0 states\nNo requests given, nothing to do\n" + NoStreams +
             "leaving ::done\nFlushing states\n"},
        {{"-vvv"}, Version + "Recovered 0 states\n" + NoStreams},
    };
    for (const auto &c : cases) {
        // A new directory for each case keeps files of one start from reaching the next.
        TempDir dir;
        const Testing::ProcessResult result = plugin(dir, c.args);
        // The loop goes on after a failed expectation, so the arguments are printed to tell which
        // case it was.
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(result.errors, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(result.output, "") << testing::PrintToString(c.args);
    }
}

TEST(PluginCommandLine, AStreamFileWithoutStreamsIsSaidAtEveryVerbosity) {
    // An empty file and one with nothing but comments must be treated alike.
    for (const char *content : {"", "# only a comment\n#  and another\n"}) {
        for (const char *verbosity : {"--verbosity=0", "-vv"}) {
            TempDir dir;
            const std::string path = dir.write("streams", content);
            const Testing::ProcessResult result = plugin(dir, {verbosity, "-f", path});
            EXPECT_EQ(result.status, 1) << content;
            // Searched for rather than compared whole, so that further lines at a higher verbosity
            // do not matter.
            EXPECT_NE(result.errors.find("No streams to request: " + path +
                                         " holds none, and none is given with -A\n"),
                      std::string::npos)
                << result.errors;
        }
    }
}

TEST(PluginCommandLine, TheVersionGoesToStandardOutputWithStatusZero) {
    // The third spelling is a shortened long option, which the parser must accept as --version.
    // The valid stream beside it must not lead to a connection.
    for (const char *option : {"--version", "-V", "--vers"}) {
        TempDir dir;
        const Testing::ProcessResult result = plugin(dir, {option, "-A", "NN.STA..BHZ"});
        EXPECT_EQ(result.status, 0) << option;
        EXPECT_EQ(result.output, Version) << option;
        EXPECT_EQ(result.errors, "") << option;
    }
    // Help wins: it is asked for as a failure of the start.
    TempDir dir;
    EXPECT_EQ(plugin(dir, {"-V", "-h"}).status, 1);
}

TEST(PluginCommandLine, OneWordAfterTheOptionsIsTheNameThatSeedLinkAppends) {
    TempDir dir;
    // The word must pass the parser: the start then fails for want of streams, not with the
    // message about too many positional options that two words give.
    const Testing::ProcessResult result = plugin(dir, {"--verbosity=0", "varn1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, NoStreams);
}

TEST(PluginCommandLine, RejectedStartLeavesTheJournalUntouched) {
    // These starts fail on their parameters, before the journal is read. With -j put in front, the
    // last case names the journal twice, which is refused as a repeated option.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"--begin", "2023-01-01"}, {"-I", "H:0"}, {"--journal", "other", "-A", "A.B.C.D"}}) {
        TempDir dir;
        const std::string path = dir.write("journal", Journal);
        std::vector<std::string> withJournal = args;
        withJournal.insert(withJournal.begin(), {"-j", path});
        EXPECT_EQ(plugin(dir, withJournal).status, 1) << testing::PrintToString(args);
        // Equality with the original text proves that nothing was written back, since a rewrite
        // would have turned ".500000Z" into ".5Z".
        EXPECT_EQ(Testing::readFile(path), Journal) << testing::PrintToString(args);
    }
}

// Descriptor 63 is checked once the parameters are: a start that could pass nothing on ends before the
// journal is read (so it stays as it was) and before any connection, even at the highest verbosity.
TEST(PluginCommandLine, AStartWithoutAUsablePluginChannelEndsWithStatusOneAndTheJournalUntouched) {
    // Missing leaves `channel` at -1, ReadOnly gives a descriptor that cannot be written, and
    // ReaderGone gives the write end of a pipe that nobody reads.
    enum Channel { Missing, ReadOnly, ReaderGone };
    const struct {
        const char *name;
        Channel channel;
        std::string error;
    } cases[] = {
        {"missing", Missing, "Link to SeedLink broken: -1: Bad file descriptor\n"},
        {"open for reading only", ReadOnly, "Link to SeedLink broken: -1: Bad file descriptor\n"},
        {"a pipe whose reader is gone", ReaderGone, "Link to SeedLink broken: -1: Broken pipe\n"},
    };
    // No descriptor 63 of this process may reach the plugin that is to start without one.
    close(PluginChannelFd);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("journal", Journal);
        Testing::LoopbackServer server;
        // The handler does nothing, as the server is there to show whether a connection was tried.
        ASSERT_TRUE(server.start([](Testing::LoopbackPeer &) {}));
        int channel = -1;
        if (c.channel == ReadOnly) channel = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (c.channel == ReaderGone) {
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            // With its only read end closed, the pipe answers a write with EPIPE, the "Broken
            // pipe" expected above.
            close(fds[0]);
            channel = fds[1];
        }
        const Testing::ProcessResult result = plugin(
            dir,
            {"-vvvv", "-j", path, "-A", "NN.STA..BHZ", "-I", "127.0.0.1:" + std::to_string(server.port())},
            channel);
        if (channel >= 0) close(channel);
        EXPECT_EQ(result.status, 1);
        // Neither "Recovered" nor "Flushing states" appears, although -vvvv would show both: the
        // journal was not read.
        EXPECT_EQ(result.errors, Version + c.error + "leaving ::done\n");
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(Testing::readFile(path), Journal);
        // Stopped before the count is taken, so that no connection can still be added to it.
        server.stop();
        EXPECT_EQ(server.finished(), 0);
    }
}

// Dump mode writes its records to standard output and needs no plugin channel.
TEST(PluginCommandLine, DumpModeStartsWithoutAPluginChannel) {
    TempDir dir;
    Testing::SimServer server;
    ASSERT_TRUE(server.start({"--stream", "NN.STB..BHZ:1:MSEED/STEIM2/512"}, dir.path()));
    std::vector<std::string> args = {"--dump", "-A", "NN.STB..BHZ", "-j", ""};
    for (const std::string &arg : Testing::emptyWindowSession(server)) args.push_back(arg);
    // A descriptor 63 left open in this process could be inherited and would hide that the plugin
    // has none.
    close(PluginChannelFd);
    // The -1 matters: without it the helper would supply /dev/null and the test would prove
    // nothing.
    const Testing::ProcessResult result = plugin(dir, args, -1);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
}

TEST(PluginCommandLine, JournalReadDuringInitIsWrittenBack) {
    TempDir dir;
    const std::string path = dir.write("journal", Journal);
    // The one stream in it is commented out, so the file holds no request.
    const std::string onlyComments = dir.write("streams", "#NN.STA..BHZ\n");

    const Testing::ProcessResult refused = plugin(dir, {"-j", path, "-f", onlyComments});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors,
              "No streams to request: " + onlyComments + " holds none, and none is given with -A\n");
    // This refusal comes after the journal was read, unlike the rejected parameters above, so the
    // states are written back in their new form.
    EXPECT_EQ(Testing::readFile(path), JournalRewritten);

    Testing::SimServer server;
    ASSERT_TRUE(server.start({"--stream", "NN.STB..BHZ:1:RAW/INT32/1"}, dir.path()));
    // The pattern matches the server's NN.STB..BHZ and the journal's NN.STA..BHZ, which makes two
    // streams requested and one announced. XX.OLD..HHZ does not match and is not requested, yet
    // its state is recovered and must stay in the journal.
    std::vector<std::string> args = {"-j", path, "-A", "NN.*.*.BHZ", "-vvv"};
    for (const std::string &arg : Testing::emptyWindowSession(server)) args.push_back(arg);
    const Testing::ProcessResult started = plugin(dir, args);
    EXPECT_EQ(started.status, 0);
    // The journal's NN.STA..BHZ is requested again, though the server no longer has it.
    EXPECT_EQ(started.errors, Version + "Recovered 2 states\nConnected to " + server.address() +
                                  ": 2 streams requested, 1 announced\n" + server.address() +
                                  " announced no stream for 1 of the requests: NN.STA..BHZ\n");
    EXPECT_EQ(started.output, "");
    // The second start read the rewritten form, so this also shows that another round changes
    // nothing.
    EXPECT_EQ(Testing::readFile(path), JournalRewritten);
}

TEST(PluginCommandLine, UnwritableJournalFallsBackToStandardOutput) {
    TempDir dir;
    // Readable, but no temporary file fits beside it: its name plus a suffix exceeds a file name's
    // length limit, which holds for root as well.
    const std::string path = dir.write(std::string(250, 'j'), Journal);
    Testing::SimServer server;
    ASSERT_TRUE(server.start({"--stream", "NN.STB..BHZ:1:RAW/INT32/1"}, dir.path()));
    std::vector<std::string> args = {"-A", "NN.STB..BHZ", "-j", path};
    for (const std::string &arg : Testing::emptyWindowSession(server)) args.push_back(arg);
    const Testing::ProcessResult result = plugin(dir, args);
    EXPECT_EQ(result.status, 0);
    // The failure is reported twice: first with its reason and what will happen, then when the
    // states really go to standard output.
    EXPECT_EQ(result.errors, "Unable to save state to " + path +
                                 ": File name too long; the states go to stdout at shutdown\n"
                                 "Unable to save state to " +
                                 path + ", write to stdout\n");
    // Both states are on standard output in the new form, while the file keeps its old text. A
    // server without data in the window adds no state for NN.STB..BHZ.
    EXPECT_EQ(result.output, JournalRewritten);
    EXPECT_EQ(Testing::readFile(path), Journal);
}

// The server here records the bytes as they arrive and refuses the request, which ends the plugin.
TEST(PluginCommandLine, AStreamFileWithCRLFLineEndsSendsCleanRequestLines) {
    TempDir dir;
    // A carriage return left on a line would end up in the stream name or selector, and so in the
    // bytes compared below.
    const std::string streams = dir.write("streams", "# CRLF\r\nNN.STB..BHZ\r\nNN.STB..BHN 00.*\r\n");
    std::string received;
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([&](Testing::LoopbackPeer &peer) {
        // Read byte by byte, so that the handler stops right after END and never waits for more.
        // An empty read means the plugin has gone.
        while (received.find("END\n") == std::string::npos) {
            const std::string byte = peer.readBytes(1);
            if (byte.empty()) return;
            received += byte;
        }
        const std::string answer = "ERROR: done\n";
        // The header is two zero bytes and the length in four bytes, lowest first: the text has 12
        // characters, so 12, 0, 0, 0. The explicit length of 2 is needed because a string built
        // from the bare literal would end at its first zero.
        peer.write(std::string("\0\0", 2) + char(answer.size()) + std::string(3, '\0') + answer);
    }));
    const Testing::ProcessResult result =
        plugin(dir, {"-f", streams, "-I", "127.0.0.1:" + std::to_string(server.port()), "--begin",
                     "2023-01-01 00:00:00"});
    // The handler fills `received` on the server's side, so it must have ended before the bytes
    // are compared.
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "Error in handshake, server responds: ERROR: done\n");
    // The streams come sorted, BHN before BHZ, not in the order of the file. Without --end the
    // time window stays open after its colon.
    EXPECT_EQ(received,
              "BEGIN REQUEST\nOUTOFORDER ON\n"
              "STREAM ADD NN.STB..BHN\nTIME 2023,1,1,0,0,0:\n"
              "STREAM ADD NN.STB..BHZ\nTIME 2023,1,1,0,0,0:\nEND\n");
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
