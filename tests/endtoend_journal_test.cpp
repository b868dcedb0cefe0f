// The journal of the real plugin against the simulator, as an operator meets it: a killed plugin
// resumes from its last checkpoint, two plugins cannot share a journal, paths that are no journal
// file are refused or written through, a link planted in a shared folder is not followed, a folder
// that cannot be written is said at start, server stream IDs are kept in four parts and never with
// wildcards, and records left in the channel by a reader that went away are not claimed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "client/byteorder.h"
#include "tests/support/channelpipe.h"
#include "tests/support/channelsamples.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/otheruser.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::ExitTimeoutMs;
using Testing::join;
using Testing::PluginProcess;
using Testing::readFile;
using Testing::SimServer;
using Testing::TempDir;

const std::string Stream = "NN.STA..BHZ:100:MSEED/STEIM2/512";
const std::string Old = "NN.OLD..BHZ 2023-11-14T22:13:20.5Z\n";

/// The time of `streamID` in a journal's text; null when it has none.
Time journalTime(const std::string &journal, const std::string &streamID) {
    const size_t at = journal.find(streamID + " ");
    Time time;
    if (at == std::string::npos) return time;
    const size_t start = at + streamID.size() + 1;
    time.fromString(journal.substr(start, journal.find('\n', start) - start), "%FT%T.%fZ");
    return time;
}

/// The end of the last sample of NN.STA..BHZ (100 Hz) among `packets`.
Time lastSampleEnd(const std::vector<ChannelPacket> &packets) {
    int64_t end = 0;
    for (const Testing::SampleRun &run : Testing::runsOf(Testing::sampleRuns(packets), "NN.STA"))
        end = std::max(end, run.start + int64_t(run.values.size()) * 10000);
    return Time(long(end / 1000000), long(end % 1000000));
}

/// True while some process holds the lock on `path`.
bool lockedByAnother(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return busy;
}

TEST(EndToEndJournal, AKilledPluginResumesFromItsLastCheckpoint) {
    TempDir dir;
    SimServer server;
    const std::string log = dir.file("requests");
    ASSERT_TRUE(server.start({"--stream", Stream, "--request-log", log}, dir.path()));
    const std::string journal = dir.write("journal", Old);
    // Real time with ten minutes of backlog, so that records keep coming past the first checkpoint.
    const Time begin(long(Time::GMT().seconds()) - 600, 0);
    const std::vector<std::string> args = {"-I", server.address(), "-A",      "NN.STA..BHZ",
                                           "-j", journal,          "--begin", begin.toString("%F %T")};
    PluginProcess first;
    ASSERT_TRUE(first.start(args, dir.path()));
    const auto started = std::chrono::steady_clock::now();
    // The first checkpoint comes a minute after the start, with the next record.
    ASSERT_TRUE(Testing::eventually([&] { return readFile(journal) != Old; }, 90000))
        << first.process.errors();
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(first.process.signal(SIGKILL));
    first.process.wait(ExitTimeoutMs);
    EXPECT_GE(after, 59.5);
    const std::string checkpoint = readFile(journal);
    const Time checkpointed = journalTime(checkpoint, "NN.STA..BHZ");
    ASSERT_TRUE(checkpointed.valid()) << checkpoint;
    EXPECT_EQ(checkpoint.substr(0, Old.size()), Old);
    EXPECT_EQ(first.process.errors(), "");
    // Nothing more than a minute old is asked for again, and nothing not forwarded is claimed.
    const Time forwarded = lastSampleEnd(first.packets());
    EXPECT_LE(checkpointed, forwarded);
    EXPECT_LT(double(forwarded - checkpointed), 60.0);

    PluginProcess second;
    ASSERT_TRUE(second.start(join(args, {"--archive"}), dir.path()));
    ASSERT_EQ(second.process.wait(ExitTimeoutMs), 0) << second.process.errors();
    EXPECT_TRUE(Testing::hasLine(readFile(log), "2 TIME " + Testing::requestTime(checkpointed) + ":"))
        << readFile(log);
}

TEST(EndToEndJournal, ASecondPluginWithTheSameJournalDoesNotStart) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
    const std::string journal = dir.write("journal", Old);
    // Ten minutes of backlog, so that the first plugin has records to journal at once.
    const Time begin(long(Time::GMT().seconds()) - 600, 0);
    const std::vector<std::string> args = {"-I", server.address(), "-A",      "NN.STA..BHZ",
                                           "-j", journal,          "--begin", begin.toString("%F %T")};
    TempDir firstDir, secondDir;
    PluginProcess first;
    ASSERT_TRUE(first.start(args, firstDir.path()));
    ASSERT_TRUE(Testing::eventually([&] { return lockedByAnother(journal + ".lock"); }));

    PluginProcess second;
    ASSERT_TRUE(second.start(args, secondDir.path()));
    EXPECT_EQ(second.process.wait(ExitTimeoutMs), 1);
    EXPECT_EQ(second.process.errors(),
              "Journal " + journal +
                  " is in use by another plugin (journal.lock: Resource temporarily unavailable)\n");
    EXPECT_EQ(readFile(journal), Old) << "the refused plugin leaves the journal alone";

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a moment of backlog for the first
    ASSERT_TRUE(first.process.signal(SIGTERM));
    EXPECT_EQ(first.process.wait(ExitTimeoutMs), 0) << first.process.errors();
    const std::string written = readFile(journal);
    EXPECT_EQ(written.substr(0, Old.size()), Old);
    EXPECT_TRUE(journalTime(written, "NN.STA..BHZ").valid()) << written;
    EXPECT_FALSE(lockedByAnother(journal + ".lock")) << "released when the plugin ends";
}

TEST(EndToEndJournal, PathsThatAreNoJournalFileAreRefusedOrWrittenThrough) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        std::string path;
        int status;
        std::string errors;
    } cases[] = {
        {"/dev/null", 0, ""},
        {"/dev/zero", 0, ""},
        {dir.file("fifo"), 1, "Journal " + dir.file("fifo") + " refused: a FIFO\n"},
        {dir.file("folder"), 1, "Journal " + dir.file("folder") + " refused: a directory\n"},
    };
    for (const auto &c : cases) {
        struct stat before, after;
        ASSERT_EQ(stat(c.path.c_str(), &before), 0);
        TempDir runDir;
        PluginProcess plugin;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(plugin.start(
            join({"-A", "NN.STA..BHZ", "-j", c.path}, Testing::emptyWindowSession(server)), runDir.path()));
        EXPECT_EQ(plugin.process.wait(ExitTimeoutMs), c.status) << c.path;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 10.0)
            << c.path << ": neither a FIFO without writer nor an endless device may hold the start";
        EXPECT_EQ(plugin.process.errors(), c.errors) << c.path;
        EXPECT_EQ(plugin.process.output(), "") << c.path;
        ASSERT_EQ(stat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.path << " must not be replaced";
        EXPECT_EQ(after.st_mode, before.st_mode) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/null.lock"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
}

TEST(EndToEndJournal, ALinkThatAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to be made";
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
    const std::string shared = dir.file("shared"), secret = dir.write("secret", "root only\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string link = shared + "/journal";
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), Testing::OtherUser, Testing::OtherUser), 0);

    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(join({"-A", "NN.STA..BHZ", "-j", link}, Testing::emptyWindowSession(server)),
                             dir.path()));
    EXPECT_EQ(plugin.process.wait(ExitTimeoutMs), 1);
    EXPECT_EQ(plugin.process.errors(), "Journal " + link + " refused: the symbolic link " + link +
                                           " belongs to user 54321 in a sticky, world-writable folder of "
                                           "another user\n");
    EXPECT_EQ(readFile(secret), "root only\n");
    struct stat status;
    ASSERT_EQ(stat(secret.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(secret + ".lock"));
}

/// The command that runs varn_plugin with `arguments` as another user than root, who reads and writes
/// any file: Testing::OtherUser when the tests run as root, else the tests' own.
std::vector<std::string> pluginAsAnotherUser(const std::vector<std::string> &arguments) {
    std::vector<std::string> command;
    if (geteuid() == 0)
        command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(Testing::OtherUser),
                   "--regid=" + std::to_string(Testing::OtherUser), "--clear-groups"};
    command.push_back(Testing::binPath("varn_plugin"));
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// No lock file can be made either, so nothing keeps a second plugin off the journal: that is said at
// every verbosity.
TEST(EndToEndJournal, AFolderThatCannotBeWrittenIsSaidAtStartWithTheLockAndTheStatesGoToStandardOutput) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
    const std::string folder = dir.file("readonly");
    std::filesystem::create_directory(folder);
    const std::string journal = dir.write("readonly/journal", Old);
    ASSERT_EQ(chmod(journal.c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string lockFailure = "Unable to lock journal " + journal + ": journal.lock: Permission denied";
    const std::string saveFailures = "Unable to save state to " + journal +
                                     ": Permission denied; the states go to stdout at shutdown\n"
                                     "Unable to save state to " +
                                     journal + ", write to stdout\n";
    for (const std::vector<std::string> &verbosity :
         {std::vector<std::string>{}, {"-v"}, {"-vv"}, {"-vvv"}, {"-vvvv"}}) {
        const std::string name = verbosity.empty() ? "no -v" : verbosity[0];
        // Root writes into any folder: the plugin runs as another user, which the folder refuses.
        Testing::ChannelPipe channel{Testing::ChannelPipe::ForChild()};
        Testing::ChildProcess plugin;
        ASSERT_TRUE(
            plugin.start(pluginAsAnotherUser(join(join(verbosity, {"-A", "NN.STA..BHZ", "-j", journal}),
                                                  Testing::emptyWindowSession(server))),
                         dir.path(), channel.writeEnd()));
        EXPECT_EQ(plugin.wait(ExitTimeoutMs), 0) << plugin.errors();
        EXPECT_TRUE(Testing::hasLine(plugin.errors(), lockFailure)) << name << ": " << plugin.errors();
        if (verbosity.empty()) {
            EXPECT_EQ(plugin.errors(), lockFailure + "\n" + saveFailures);
        }
        EXPECT_EQ(plugin.output(), Old) << name;
        EXPECT_EQ(readFile(journal), Old) << name;
    }
    chmod(folder.c_str(), 0700);
}

TEST(EndToEndJournal, AJournalThatCannotBeReadWholeStopsTheStartAndIsLeftAsItIs) {
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
    // The plugin's folder, where it may write; as root it runs as another user, who owns the folder.
    const std::string folder = dir.file("plugin");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), Testing::OtherUser, Testing::OtherUser), 0);
    }
    const std::string journal = folder + "/journal";
    const std::string overlong = "NN.STA..BHZ " + std::string(5000, '0') + "\n";
    const struct {
        const char *name;
        std::string contents;
        mode_t mode;
        std::string reason;
    } cases[] = {
        {"not readable by the plugin's user", Old, 0200, "Permission denied"},
        {"a line longer than any the plugin writes", Old + overlong + Old, 0644,
         "line 2 is longer than 4096 bytes"},
    };
    for (const auto &c : cases) {
        Testing::writeFile(journal, c.contents);
        ASSERT_EQ(chmod(journal.c_str(), c.mode), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(journal.c_str(), Testing::OtherUser, Testing::OtherUser), 0);
        }
        struct stat before, after;
        ASSERT_EQ(stat(journal.c_str(), &before), 0);
        Testing::ChannelPipe channel{Testing::ChannelPipe::ForChild()};
        Testing::ChildProcess plugin;
        ASSERT_TRUE(plugin.start(pluginAsAnotherUser(join({"-A", "NN.STA..BHZ", "-j", journal},
                                                          Testing::emptyWindowSession(server))),
                                 folder, channel.writeEnd()));
        EXPECT_EQ(plugin.wait(ExitTimeoutMs), 1) << c.name;
        EXPECT_EQ(plugin.errors(), "Unable to read journal " + journal + ": " + c.reason +
                                       "; not started, the file is left as it is\n")
            << c.name;
        EXPECT_EQ(plugin.output(), "") << c.name;
        ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
        EXPECT_EQ(readFile(journal), c.contents) << c.name;
        ASSERT_EQ(stat(journal.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name;
        EXPECT_EQ(after.st_size, before.st_size) << c.name;
    }
}

TEST(EndToEndJournal, BadLinesAndImplausibleStatesAreWarnedAndKept) {
    TempDir dir;
    SimServer server;
    const std::string log = dir.file("requests");
    ASSERT_TRUE(server.start({"--stream", Stream, "--request-log", log}, dir.path()));
    const std::string good = "NN.GOOD..BHZ 2023-11-14T22:13:20.5Z\n";
    const std::string comment = "# moved to the new vault in 2023\n", broken = "NN.HALF..BHZ 2023-11-1\n";
    const std::string future = "NN.FUT..BHZ 9999-01-01T00:00:00.0000Z\n",
                      old = "NN.OLD..BHZ 1900-01-01T00:00:00.0000Z\n";
    const std::string journal = dir.write("journal", comment + future + good + broken + old);
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(join({"-A", "NN.*.*.*", "-j", journal}, Testing::emptyWindowSession(server)),
                             dir.path()));
    ASSERT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();
    EXPECT_EQ(
        plugin.process.errors(),
        journal + ":1: not a stream ID and a time, kept as it stands\n" + journal +
            ":2: NN.FUT..BHZ: state 9999-01-01T00:00:00.0000Z lies beyond the end time offset threshold, "
            "not resumed\n" +
            journal + ":4: not a stream ID and a time, kept as it stands\n" + journal +
            ":5: NN.OLD..BHZ: state 1900-01-01T00:00:00.0000Z lies before 1970\n");
    // The good states and the one before 1970 are resumed; the one in the year 9999 is not.
    const std::string requests = readFile(log);
    EXPECT_TRUE(Testing::hasLine(requests, "1 STREAM ADD NN.GOOD..BHZ")) << requests;
    EXPECT_TRUE(Testing::hasLine(requests, "1 STREAM ADD NN.OLD..BHZ")) << requests;
    EXPECT_NE(requests.find("1 STREAM ADD NN.OLD..BHZ\n1 TIME 1900,1,1,0,0,0:"), std::string::npos)
        << requests;
    EXPECT_EQ(requests.find("NN.FUT"), std::string::npos) << requests;
    // Nothing moved: every line is kept, those that are no state first.
    EXPECT_EQ(readFile(journal), comment + broken + future + good + old);
}

/// A RAW INT32 data packet of `count` samples from `start` for request ID `id`.
std::string rawPacket(uint16_t id, const Time &start, int count) {
    std::string payload(12 + 4 * size_t(count), '\0');
    storeLittleEndian(uint64_t(start.seconds()), 8, reinterpret_cast<unsigned char *>(&payload[0]));
    storeLE32(uint32_t(start.microseconds()), reinterpret_cast<unsigned char *>(&payload[8]));
    return Sim::packet(id, payload);
}

TEST(EndToEndJournal, ServerStreamIDsAreJournaledInFourPartsAndNeverWithWildcards) {
    const Time start(2024, 1, 1, 0, 0, 0, 0), end = start + TimeSpan(10.0);
    // The server names one stream in three parts and one with wildcards, sends ten seconds of each and
    // ends the data. What the plugin sends is kept for the test.
    std::string requestBlock;
    std::mutex received;
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([&](Testing::LoopbackPeer &peer) {
        peer.write(
            Sim::responseLine("STATUS OK") +
            Sim::packet(0, "REQUESTS\n" + Sim::announceLine(1, "NN.STA.BHZ", "SFREQ:1/1, FMT:RAW/INT32") +
                               Sim::announceLine(2, "NN.*.*.*", "SFREQ:1/1, FMT:RAW/INT32") + "END\n") +
            rawPacket(1, start, 10) + rawPacket(2, start, 10) + Sim::responseLine("EOD"));
        const std::string text = peer.readAll();
        std::lock_guard<std::mutex> lock(received);
        requestBlock = text;
    }));
    TempDir dir;
    const std::string journal = dir.write("journal", Old);
    const std::vector<std::string> args = {
        "-I", "127.0.0.1:" + std::to_string(server.port()), "-A", "NN.*.*.*", "-j", journal};
    PluginProcess first;
    ASSERT_TRUE(first.start(args, dir.path()));
    ASSERT_EQ(first.process.wait(ExitTimeoutMs), 0) << first.process.errors();
    EXPECT_EQ(first.process.errors(),
              "NN.*.*.*: stream ID holds wildcard characters, not written to the journal\n");
    EXPECT_EQ(readFile(journal), Old + "NN.STA..BHZ " + end.iso() + "\n");

    // At the next start the journal's entry matches the request for the stream's four-part ID.
    ASSERT_TRUE(server.waitFinished(1));
    PluginProcess second;
    ASSERT_TRUE(second.start({"-I", "127.0.0.1:" + std::to_string(server.port()), "-A", "NN.STA..BHZ", "-j",
                              journal, "--begin", "2023-06-01 00:00:00"},
                             dir.path()));
    ASSERT_EQ(second.process.wait(ExitTimeoutMs), 0) << second.process.errors();
    ASSERT_TRUE(server.waitFinished(2));
    std::lock_guard<std::mutex> lock(received);
    EXPECT_NE(requestBlock.find("STREAM ADD NN.STA..BHZ\nTIME " + Testing::requestTime(end) + ":"),
              std::string::npos)
        << requestBlock;
}

// The reader takes five records and a part of the sixth, then goes away; it may first enlarge its
// pipe from 64 KiB to 1 MiB, after the plugin started, and let the plugin fill it.
TEST(EndToEndJournal, RecordsThatAReaderLeftInTheChannelWhenItWentAwayAreNotClaimed) {
    constexpr size_t Packet = 60 + 512, Taken = 5 * Packet + 100;
    for (const int enlarged : {0, 1048576}) {
        TempDir dir;
        SimServer server;
        ASSERT_TRUE(server.start({"--stream", Stream}, dir.path()));
        const std::string journal = dir.write("journal", Old);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        Testing::ChildProcess plugin;
        // A day of backlog, far more than the largest pipe holds.
        const Time begin(long(Time::GMT().seconds()) - 86400, 0);
        ASSERT_TRUE(plugin.start({Testing::binPath("varn_plugin"), "-I", server.address(), "-A",
                                  "NN.STA..BHZ", "-j", journal, "--begin", begin.toString("%F %T")},
                                 dir.path(), ends[1]));
        close(ends[1]);
        std::string bytes;
        char buffer[Packet];
        while (bytes.size() < Taken) {
            const ssize_t n = read(ends[0], buffer, std::min(sizeof(buffer), Taken - bytes.size()));
            ASSERT_GT(n, 0);
            bytes.append(buffer, size_t(n));
        }
        if (enlarged) {
            ASSERT_EQ(fcntl(ends[0], F_SETPIPE_SZ, enlarged), enlarged);
        }
        // Full, but for what the packets leave free of the pipe's pages.
        const int full = std::max(enlarged, 65536) / 10 * 9;
        int unread = 0;
        ASSERT_TRUE(Testing::eventually([&] {
            return ioctl(ends[0], FIONREAD, &unread) == 0 && unread >= full;
        })) << enlarged
            << ": the plugin has filled the pipe behind the records taken, not " << unread;
        close(ends[0]);
        EXPECT_EQ(plugin.wait(ExitTimeoutMs), 1) << enlarged;
        EXPECT_EQ(plugin.errors(), "Link to SeedLink broken: -1: Broken pipe\n") << enlarged;

        std::vector<ChannelPacket> packets;
        Testing::decodeBytes(bytes.substr(0, 5 * Packet), packets);
        ASSERT_EQ(packets.size(), 5u);
        const std::string written = readFile(journal);
        EXPECT_EQ(journalTime(written, "NN.STA..BHZ"), lastSampleEnd(packets)) << enlarged << ": " << written;
        EXPECT_EQ(written.substr(0, Old.size()), Old) << enlarged;
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
