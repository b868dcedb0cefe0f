// The journal of a plugin that runs unattended: the start-up checks of its path and its lock, what
// is read from files that are no journal, stream IDs kept in four parts and without wildcards,
// checkpoints once a minute, and writes that claim only what the channel's reader took.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/journal/journal.h"
#include "tests/support/fakesleep.h"
#include "tests/support/logcapture.h"
#include "tests/support/sessionitem.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::itemOf;
using Testing::readFile;
using Testing::TempDir;
using Testing::WriterCapture;
using ReadStatus = JournalText::ReadStatus;

const Time Start(2024, 6, 1, 12, 0, 0, 0);
const Time T1(2024, 6, 1, 11, 0, 0, 0), T2(2024, 6, 1, 11, 0, 10, 0), T3(2024, 6, 1, 11, 0, 20, 0);
const std::string T1Text = T1.iso(), T2Text = T2.iso(), T3Text = T3.iso();

/// A journal of its own table, path and threshold, on clocks that the test moves: the time of day
/// `Now` and the steady clock `Steady`, in seconds.
struct JournalFile {
    static Time Now;
    static double Steady;
    static Time clock() { return Now; }
    static double steady() { return Steady; }
    /// Both clocks `seconds` after the start.
    static void at(double seconds) {
        Now = Start + TimeSpan(seconds);
        Steady = 1000.0 + seconds;
    }

    explicit JournalFile(const std::string &path) : path(path) { at(0); }

    StateTable states;
    std::string path;
    TimeSpan threshold{86400.0};
    Journal journal{states, path, threshold, clock, steady};
};

Time JournalFile::Now;
double JournalFile::Steady;

/// A channel whose written and unread bytes the test sets.
struct FakeChannel : ChannelGauge {
    uint64_t written() const override { return writtenBytes; }
    uint64_t unread() const override { return unreadBytes; }
    uint64_t capacity() const override { return 65536; }
    uint64_t writtenBytes = 0, unreadBytes = 0;
};

TEST(JournalOpen, RefusesWhatCannotBeAJournalAndRunsOnWhereItCannotBeWritten) {
    TempDir dir;
    dir.write("journal", "");
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        bool starts;
        std::string errors;
    } cases[] = {
        {dir.file("journal"), true, ""},
        {dir.file("new"), true, ""},
        {"/dev/null", true, ""},
        {dir.file("fifo"), false, "Journal " + dir.file("fifo") + " refused: a FIFO\n"},
        {dir.file("folder"), false, "Journal " + dir.file("folder") + " refused: a directory\n"},
        {dir.file("none/journal"), true,
         "Unable to save state to " + dir.file("none/journal") + ": " + dir.file("none") +
             ": No such file or directory; the states go to stdout at shutdown\n"},
        {dir.file(std::string(250, 'j')), true,
         "Unable to save state to " + dir.file(std::string(250, 'j')) +
             ": File name too long; the states go to stdout at shutdown\n"},
    };
    for (const auto &c : cases) {
        WriterCapture writers;
        JournalFile file(c.path);
        EXPECT_EQ(file.journal.open(), c.starts) << c.path;
        EXPECT_EQ(writers.text(), c.errors) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/null.lock")) << "a device has no lock beside it";
    // The checks leave nothing behind but the locks.
    EXPECT_EQ(Testing::folderEntries(dir.path()),
              (std::vector<std::string>{"fifo", "folder", std::string(250, 'j') + ".lock", "journal",
                                        "journal.lock", "new.lock"}));
}

TEST(JournalOpen, ASecondJournalOnTheSameFileDoesNotStart) {
    TempDir dir;
    const std::string path = dir.write("journal", "");
    JournalFile first(path);
    ASSERT_TRUE(first.journal.open());
    WriterCapture writers;
    {
        JournalFile second(path);
        EXPECT_FALSE(second.journal.open());
        EXPECT_EQ(writers.text(), "Journal " + path +
                                      " is in use by another plugin (journal.lock: "
                                      "Resource temporarily unavailable)\n");
        // The same file under a link to it is the same journal.
        const std::string link = dir.file("link");
        ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
        JournalFile linked(link);
        EXPECT_FALSE(linked.journal.open());
    }
}

TEST(JournalRead, FilesThatAreNoJournalGiveNoStatesAndNeverHang) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        std::string path;
        ReadStatus status;
        std::string errors;
    } cases[] = {
        {"/dev/null", ReadStatus::Read, ""},  // a device holds no states
        {"/dev/zero", ReadStatus::Read, ""},  // and is not read: it never ends
        {dir.file("missing"), ReadStatus::Missing,
         "Unable to load last state from file " + dir.file("missing")},
        {dir.file("none/journal"), ReadStatus::Missing,
         "Unable to load last state from file " + dir.file("none/journal")},
        {dir.file("fifo"), ReadStatus::Refused, "Unable to read journal " + dir.file("fifo") + ": a FIFO"},
        {dir.file("folder"), ReadStatus::Refused,
         "Unable to read journal " + dir.file("folder") + ": a directory"},
    };
    for (const auto &c : cases) {
        WriterCapture writers;
        JournalFile file(c.path);
        EXPECT_EQ(file.journal.read(), c.status) << c.path;
        EXPECT_TRUE(file.states.empty()) << c.path;
        const std::string refused =
            c.status == ReadStatus::Refused ? "; not started, the file is left as it is" : "";
        EXPECT_EQ(writers.text(), c.errors.empty() ? "" : c.errors + refused + "\n") << c.path;
    }
}

TEST(JournalRead, ThreePartIDsAreReadInFourPartsAndWildcardIDsAreSkipped) {
    TempDir dir;
    const std::string journal = "NN.STA.BHZ " + T1Text + "\nNN.*.*.* " + T2Text + "\nNN.ST?..HHZ " + T2Text +
                                "\nNN.STB.00.BHZ " + T3Text + "\nNN..STC..BHZ " + T3Text + "\n";
    WriterCapture writers;
    JournalFile file(dir.write("journal", journal));
    ASSERT_EQ(file.journal.read(), ReadStatus::Read);
    EXPECT_EQ(file.states, (StateTable{{"NN.STA..BHZ", T1}, {"NN.STB.00.BHZ", T3}, {"NN.STC..BHZ", T3}}));
    EXPECT_EQ(writers.text(),
              "NN.*.*.*: stream ID holds wildcard characters, journal entry skipped\n"
              "NN.ST?..HHZ: stream ID holds wildcard characters, journal entry skipped\n");
}

TEST(JournalWrite, WildcardIDsThatAServerAnnouncedAreNeverWritten) {
    TempDir dir;
    JournalFile file(dir.file("journal"));
    ASSERT_TRUE(file.journal.open());
    StateHandle wildcard, threeParts;
    file.journal.setSettle([&] {
        wildcard.settle();
        threeParts.settle();
    });
    EXPECT_TRUE(file.journal.note(wildcard, itemOf("NN.*.*.*"), T1));
    EXPECT_TRUE(file.journal.note(threeParts, itemOf("NN.STA.BHZ"), T2));
    WriterCapture writers;
    file.journal.write();
    EXPECT_EQ(readFile(file.path), "NN.STA..BHZ " + T2Text + "\n");
    EXPECT_EQ(writers.text(), "NN.*.*.*: stream ID holds wildcard characters, not written to the journal\n");
}

TEST(JournalCheckpoint, AtMostOnceAMinuteWhenAStateChanged) {
    TempDir dir;
    const std::string old = "NN.OLD..BHZ " + T1Text + "\n";
    JournalFile file(dir.write("journal", old));
    ASSERT_TRUE(file.journal.open());
    ASSERT_EQ(file.journal.read(), ReadStatus::Read);
    const SessionTableItem item = itemOf("NN.STA..BHZ");
    StateHandle state;
    file.journal.setSettle([&] { state.settle(); });
    const struct {
        double at;  ///< seconds after the start
        Time end;
        std::string journal;  ///< afterwards
    } steps[] = {
        {1, T1, old},
        {59.9, T2, old},
        {60, T2, old + "NN.STA..BHZ " + T2Text + "\n"},
        {61, T3, old + "NN.STA..BHZ " + T2Text + "\n"},
        {119.9, T3, old + "NN.STA..BHZ " + T2Text + "\n"},
        {120, T3, old + "NN.STA..BHZ " + T3Text + "\n"},
        {3600, T1, old + "NN.STA..BHZ " + T1Text + "\n"},  // after a long silence, at the next record
    };
    WriterCapture writers;
    for (const auto &step : steps) {
        JournalFile::at(step.at);
        EXPECT_TRUE(file.journal.note(state, item, step.end));
        EXPECT_EQ(readFile(file.path), step.journal) << step.at << " s";
    }
    EXPECT_EQ(writers.text(), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "journal and lock";
}

// The time of day is set back an hour, then forward a day, while records come: the checkpoints
// keep their minute on the steady clock, and the journal keeps the records' own UTC times.
TEST(JournalCheckpoint, TheIntervalRunsOnTheSteadyClockWhateverTheTimeOfDayDoes) {
    TempDir dir;
    JournalFile file(dir.file("journal"));
    ASSERT_TRUE(file.journal.open());
    const SessionTableItem item = itemOf("NN.STA..BHZ");
    StateHandle state;
    file.journal.setSettle([&] { state.settle(); });
    const struct {
        double steady;     ///< seconds after the start on the steady clock
        double timeOfDay;  ///< and on the time of day
        Time end;
        std::string journal;  ///< afterwards
    } steps[] = {
        {30, 30, T1, ""},
        {31, 31 - 3600, T2, ""},  // set back an hour
        {60, 60 - 3600, T2, "NN.STA..BHZ " + T2Text + "\n"},
        {61, 61 + 86400, T3, "NN.STA..BHZ " + T2Text + "\n"},  // set forward a day
        {119, 119 + 86400, T3, "NN.STA..BHZ " + T2Text + "\n"},
        {120, 120 + 86400, T1, "NN.STA..BHZ " + T1Text + "\n"},
    };
    for (const auto &step : steps) {
        JournalFile::at(step.steady);
        JournalFile::Now = Start + TimeSpan(step.timeOfDay);
        EXPECT_TRUE(file.journal.note(state, item, step.end));
        EXPECT_EQ(readFile(file.path), step.journal) << step.steady << " s";
    }
}

// A record ending more than a day before its stream's state moves nothing; one a day before it, or
// any later one, moves the state; the first far-behind record of a stream is said, later ones counted.
TEST(JournalNote, ARecordFarBehindItsStreamsStateMovesNothing) {
    TempDir dir;
    ConditionLog conditions;
    JournalFile file(dir.file("journal"));
    file.journal.setConditions(&conditions);
    const SessionTableItem item = itemOf("NN.STA..BHZ");
    StateHandle state;
    file.journal.setSettle([&] { state.settle(); });
    const TimeSpan day(Journal::FarBehind);
    const Time gps(2007, 1, 1, 0, 0, 0, 0);
    const struct {
        Time end;
        bool noted;
        Time after;
    } steps[] = {
        {T2, true, T2},
        {T2 - day - TimeSpan(0, 1), false, T2},
        {gps, false, T2},
        {T2 - day, true, T2 - day},
        {T3, true, T3},
        {T1, true, T1},  // an earlier end within the day moves the stream back, as it always did
    };
    WriterCapture writers;
    for (const auto &step : steps) {
        EXPECT_EQ(file.journal.note(state, item, step.end), step.noted) << step.end.iso();
        ASSERT_NE(state.state(), nullptr);
        EXPECT_EQ(*state.state(), step.after) << step.end.iso();
    }
    EXPECT_EQ(writers.text(), "NN.STA..BHZ: record ends at " + (T2 - day - TimeSpan(0, 1)).iso() +
                                  ", more than a day before the stream's time " + T2Text +
                                  "; forwarded, the stream's time not moved\n");
    EXPECT_EQ(conditions.count(Condition::FarBehindRecord, "NN.STA..BHZ"), 2u);
    // The same rule for a note by stream ID, of a stream that no handle keeps any more.
    state.settle();
    EXPECT_FALSE(file.journal.note("NN.STA..BHZ", gps));
    EXPECT_EQ(file.states.at("NN.STA..BHZ"), T1);
}

TEST(JournalCheckpoint, WithoutAJournalFileOrBeforeTheStartNoneIsWritten) {
    TempDir dir;
    JournalFile none("");
    JournalFile unopened(dir.write("journal", ""));
    for (JournalFile *file : {&none, &unopened}) {
        JournalFile::at(3600.0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(file->journal.note("NN.STA..BHZ", T1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(readFile(unopened.path), "");
}

TEST(JournalCheckpoint, AFailureIsReportedOnceUntilACheckpointSucceeds) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    JournalFile file(dir.file("folder/journal"));
    ASSERT_TRUE(file.journal.open());
    // The folder goes away under the running plugin, then comes back.
    std::filesystem::remove_all(dir.file("folder"));
    WriterCapture writers;
    const std::string failure = "Checkpoint: unable to save state to " + file.path + ": " +
                                dir.file("folder") + ": No such file or directory\n";
    for (double at : {60.0, 120.0, 180.0}) {
        JournalFile::at(at);
        file.journal.note("NN.STA..BHZ", T1);
    }
    EXPECT_EQ(writers.text(), failure);
    std::filesystem::create_directory(dir.file("folder"));
    JournalFile::at(240.0);
    file.journal.note("NN.STA..BHZ", T2);
    EXPECT_EQ(readFile(file.path), "NN.STA..BHZ " + T2Text + "\n");
    std::filesystem::remove_all(dir.file("folder"));
    JournalFile::at(300.0);
    file.journal.note("NN.STA..BHZ", T3);
    EXPECT_EQ(writers.text(), failure + failure) << "reported again after a success";
}

// Records noted with the channel's byte count after each; what the reader has not taken when the
// journal is written (at a checkpoint, at shutdown, after a broken link) is not claimed.
TEST(JournalDelivery, RecordsStillUnreadInTheChannelAreNotClaimed) {
    TempDir dir;
    FakeChannel channel;
    JournalFile file(dir.write("journal", "NN.STA..BHZ " + T1Text + "\n"));
    file.journal.setChannel(&channel);
    ASSERT_TRUE(file.journal.open());
    ASSERT_EQ(file.journal.read(), ReadStatus::Read);
    const SessionTableItem sta = itemOf("NN.STA..BHZ"), stb = itemOf("NN.STB..BHZ");
    StateHandle staState, stbState;
    file.journal.setSettle([&] {
        staState.settle();
        stbState.settle();
    });
    const auto forward = [&](const SessionTableItem &item, const Time &end) {
        channel.writtenBytes += 572;
        file.journal.note(&item == &sta ? staState : stbState, item, end);
    };
    forward(sta, T2);  // ends at 572
    forward(stb, T2);  // 1144
    forward(sta, T3);  // 1716

    // A checkpoint while the last two records wait in the channel.
    channel.unreadBytes = 1144;
    JournalFile::at(60.0);
    forward(stb, T3);  // 2288, noted before the checkpoint looks: the last two unread
    EXPECT_EQ(readFile(file.path), "NN.STA..BHZ " + T2Text + "\nNN.STB..BHZ " + T2Text + "\n");
    EXPECT_EQ(file.states, (StateTable{{"NN.STA..BHZ", T3}, {"NN.STB..BHZ", T3}}))
        << "the table itself moves on";

    // The shutdown after a reader that went away: nothing it left in the pipe is claimed. The wait
    // for the reader passes, since it takes nothing.
    Testing::FakeSleep sleep;
    channel.unreadBytes = 572;
    file.journal.write();
    EXPECT_EQ(readFile(file.path), "NN.STA..BHZ " + T3Text + "\nNN.STB..BHZ " + T2Text + "\n");
    EXPECT_LE(sleep.slept(), 110000) << "a reader that takes nothing is not waited for";
}

TEST(JournalDelivery, AReaderThatStillReadsIsGivenAMomentAtShutdown) {
    TempDir dir;
    FakeChannel channel;
    JournalFile file(dir.file("journal"));
    file.journal.setChannel(&channel);
    ASSERT_TRUE(file.journal.open());
    const SessionTableItem item = itemOf("NN.STA..BHZ");
    StateHandle state;
    file.journal.setSettle([&] { state.settle(); });
    for (int i = 0; i < 20; ++i) {
        channel.writtenBytes += 572;
        file.journal.note(state, item, T1 + TimeSpan(double(i)));
    }
    channel.unreadBytes = 20 * 572;
    // The reader takes a record every 10 ms: the last one has left the pipe after 200 ms.
    Testing::FakeSleep sleep([&] { channel.unreadBytes -= std::min<uint64_t>(channel.unreadBytes, 572); });
    file.journal.write();
    EXPECT_EQ(readFile(file.path), "NN.STA..BHZ " + (T1 + TimeSpan(19.0)).iso() + "\n");
    EXPECT_EQ(sleep.slept(), 200000);

    // One too slow to take a single record in half a second: nothing is claimed.
    channel.unreadBytes = 20 * 572;
    Testing::FakeSleep slow([&] { channel.unreadBytes -= 1; });
    file.journal.write();
    EXPECT_EQ(readFile(file.path), "") << "a stream none of whose records was taken has no state";
    EXPECT_EQ(slow.slept(), 500000);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
