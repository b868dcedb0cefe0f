// The condition log on clocks that the tests move: the first line per subject and condition, then at
// most one line of repeats per ten minutes, the totals at exit and the status lines.
#include "client/conditionlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/logcapture.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogLine;
using Testing::WriterCapture;
using Lines = std::vector<std::string>;

// The two clocks have separate tasks: the steady one, in seconds, decides when an interval is
// over, and the wall time is what the lines print. They live outside the fixture because the log
// is given plain functions, which cannot carry state of their own.
Time wallNow;
double steadyNow = 0;

Time wallClock() { return wallNow; }
double steadyClock() { return steadyNow; }

// Moves both clocks on by `seconds`.
void pass(double seconds) {
    steadyNow += seconds;
    wallNow = wallNow + TimeSpan(seconds);
}

// Every test gets a new log and starts at the same instant. `writers` is declared before `log`, so
// it is there first and is destroyed last.
class ConditionLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The members are built before SetUp runs, so a clock read in the log's constructor would
        // still show the time of the previous test.
        wallNow = Time(2024, 1, 1, 0, 0, 0, 0);
        // The start is not zero, so the tests write steady times as 5000 plus the seconds passed.
        steadyNow = 5000;
    }
    Lines texts() const {
        Lines out;
        for (const LogLine &line : writers.lines()) out.push_back(line.text);
        return out;
    }
    WriterCapture writers;
    ConditionLog log{wallClock, steadyClock};
};

// A record a second, each beyond the threshold: the first says itself, the 600 after it one line.
void futureRecords(ConditionLog &log, const std::string &stream, int count) {
    // The number makes every text different, yet the calls count as repeats: condition and subject
    // decide, not the text. The clocks move after each call, so record i is said at i seconds.
    for (int i = 0; i < count; ++i) {
        log.say(Condition::FutureEndTime, stream, LogWarning, "%s: end time offset threshold reached: %d",
                stream.c_str(), i);
        pass(1);
    }
}

TEST_F(ConditionLogTest, TheFirstTimeIsSaidAsGivenAndTheRepeatsOncePerTenMinutes) {
    // Record 0 is written as given. Records 1 to 600 are repeats, and the one at 600 s ends the
    // interval with "600 more times". Records 601 to 1200 do the same at 1200 s, counted from
    // 00:10:00, which makes 1 + 600 + 600 = 1201.
    futureRecords(log, "NN.STA..BHZ", 1201);
    EXPECT_EQ(texts(), (Lines{
                           "NN.STA..BHZ: end time offset threshold reached: 0",
                           "NN.STA..BHZ: end time offset threshold reached: 600 more times since "
                           "2024-01-01T00:00:00.0000Z",
                           "NN.STA..BHZ: end time offset threshold reached: 600 more times since "
                           "2024-01-01T00:10:00.0000Z",
                       }));
    for (const LogLine &line : writers.lines()) EXPECT_EQ(line.level, LL_WARNING);
    // The total includes the first time and the repeats already written.
    EXPECT_EQ(log.count(Condition::FutureEndTime, "NN.STA..BHZ"), 1201u);
}

TEST_F(ConditionLogTest, OnlyTheFirstTimeAnswersTrue) {
    EXPECT_TRUE(log.say(Condition::UnannouncedRequestID, "request ID 9", LogWarning, "first"));
    EXPECT_FALSE(log.say(Condition::UnannouncedRequestID, "request ID 9", LogWarning, "second"));
    EXPECT_TRUE(log.say(Condition::UnannouncedRequestID, "request ID 8", LogWarning, "other ID"));
    EXPECT_EQ(texts(), (Lines{"first", "other ID"}));
}

TEST_F(ConditionLogTest, SubjectsAndConditionsAreCountedApart) {
    const struct {
        Condition condition;
        const char *subject;
    } calls[] = {
        {Condition::UnreadableRecord, "NN.STA..BHZ"},      {Condition::UnreadableRecord, "NN.STB..BHZ"},
        {Condition::InvalidRecordSize, "NN.STA..BHZ"},     {Condition::UnreadableRecord, "NN.STA..BHZ"},
        {Condition::UnreadableRecord, "NN.STB..BHZ"},      {Condition::UnreadableRecord, "NN.STA..BHZ"},
        {Condition::UnsupportedPacketType, "NN.STA..BHZ"},
    };
    for (const auto &call : calls) log.say(call.condition, call.subject, LogError, "%s", call.subject);
    // Seven calls make four different pairs, hence four lines. The last one is
    // UnsupportedPacketType, a new condition for a stream already seen twice.
    EXPECT_EQ(texts(), (Lines{"NN.STA..BHZ", "NN.STB..BHZ", "NN.STA..BHZ", "NN.STA..BHZ"}));
    EXPECT_EQ(log.count(Condition::UnreadableRecord, "NN.STA..BHZ"), 3u);
    EXPECT_EQ(log.count(Condition::UnreadableRecord, "NN.STB..BHZ"), 2u);
    EXPECT_EQ(log.count(Condition::InvalidRecordSize, "NN.STA..BHZ"), 1u);
    // The condition and the subject are both known, but not as a pair, so the count is 0.
    EXPECT_EQ(log.count(Condition::InvalidRecordSize, "NN.STB..BHZ"), 0u);
    EXPECT_EQ(log.count(Condition::SkippedPayload, "NN.STA..BHZ"), 0u);
}

TEST_F(ConditionLogTest, RepeatsThatStopAreSaidByTheTickOnceTheirIntervalHasPassed) {
    futureRecords(log, "NN.STA..BHZ", 3);  // at 0, 1 and 2 s
    // Two repeats wait here, but only 3 s have passed.
    log.tick();
    EXPECT_EQ(writers.lines().size(), 1u);
    steadyNow = 5000 + 599.5;
    log.tick();
    EXPECT_EQ(writers.lines().size(), 1u);
    // Exactly 600 s is enough, while half a second less was not: the limit belongs to the next
    // interval.
    steadyNow = 5000 + 600;
    wallNow = Time(2024, 1, 1, 0, 10, 0, 0);
    log.tick();
    EXPECT_EQ(texts().back(),
              "NN.STA..BHZ: end time offset threshold reached: 2 more times since 2024-01-01T00:00:00.0000Z");
    // The line above used up the waiting repeats, so even a much later tick stays silent.
    steadyNow += 6000;
    log.tick();  // nothing more to say
    EXPECT_EQ(writers.lines().size(), 2u);
}

TEST_F(ConditionLogTest, TheTickReadsNoClockWhileNoRepeatWaits) {
    // Static, because a lambda that is to become a plain function cannot capture a local variable.
    static int reads = 0;
    const ConditionLog::SteadyClock counting = [] {
        ++reads;
        return 0.0;
    };
    ConditionLog counted(wallClock, counting);
    counted.say(Condition::UnreadableRecord, "NN.STA..BHZ", LogError, "first");
    // Reset after say(), whose own clock reads are not what is measured.
    reads = 0;
    for (int i = 0; i < 100; ++i) counted.tick();
    EXPECT_EQ(reads, 0);
    counted.say(Condition::UnreadableRecord, "NN.STA..BHZ", LogError, "again");
    reads = 0;
    counted.tick();
    // With one repeat waiting, the tick has to look at the time, and does so once.
    EXPECT_EQ(reads, 1);
}

TEST_F(ConditionLogTest, TheTotalsGiveEveryPairThatRepeatedWithItsFirstTime) {
    // Leaves the clocks at 2 s. The three calls that follow do not move them, which is why their
    // total counts from 00:00:02.
    futureRecords(log, "NN.STA..BHZ", 2);
    for (int i = 0; i < 3; ++i)
        log.say(Condition::UnsupportedRawType, "NN.STB..BHZ", LogDebug,
                "NN.STB..BHZ: Unsupported RAW VARN datatype 2");
    log.say(Condition::UnreadableRecord, "NN.STC..BHZ", LogError, "once only");
    writers.clear();
    log.sayTotals();
    // The pair said once has no total. Each line keeps the level of its condition and uses the
    // condition's fixed wording instead of the text that was passed in.
    EXPECT_EQ(writers.lines(), (std::vector<LogLine>{
                                   {LL_WARNING,
                                    "NN.STA..BHZ: end time offset threshold reached: 2 times in all since "
                                    "2024-01-01T00:00:00.0000Z"},
                                   {LL_DEBUG,
                                    "NN.STB..BHZ: unsupported RAW VARN datatype: 3 times in all since "
                                    "2024-01-01T00:00:02.0000Z"},
                               }));
    // The repeats went into the totals: no later tick says them again.
    pass(3600);
    writers.clear();
    log.tick();
    EXPECT_TRUE(writers.lines().empty());
}

TEST_F(ConditionLogTest, AnOffLevelCountsWithoutALine) {
    // A null writer stands for a level that is off. 700 calls a second apart go beyond the 600 s
    // interval, so a line of repeats would be due if the level were on.
    for (int i = 0; i < 700; ++i) {
        log.say(Condition::SkippedPayload, "127.0.0.1:18002", nullptr,
                "No seemless reading, skipping %d bytes", i);
        pass(1);
    }
    log.tick();
    log.sayTotals();
    EXPECT_TRUE(writers.lines().empty());
    // Counting does not depend on the writer, so the status can still tell what no line said.
    EXPECT_EQ(log.count(Condition::SkippedPayload, "127.0.0.1:18002"), 700u);
    EXPECT_EQ(
        log.statusLines(),
        (Lines{
            "status: 127.0.0.1:18002 bytes of a packet skipped: 700 times since 2024-01-01T00:00:00.0000Z"}));
}

TEST_F(ConditionLogTest, TheStatusListsThePairsByConditionThenSubject) {
    // Said in the opposite order to the one expected: the condition decides first, then the name
    // of the subject. The counts also cover both wordings, "1 time" and "2 times".
    log.say(Condition::UnannouncedRequestID, "request ID 9", LogWarning, "x");
    log.say(Condition::FutureEndTime, "NN.STB..BHZ", LogWarning, "x");
    log.say(Condition::FutureEndTime, "NN.STA..BHZ", LogWarning, "x");
    log.say(Condition::FutureEndTime, "NN.STA..BHZ", LogWarning, "x");
    EXPECT_EQ(
        log.statusLines(),
        (Lines{
            "status: NN.STA..BHZ end time offset threshold reached: 2 times since 2024-01-01T00:00:00.0000Z",
            "status: NN.STB..BHZ end time offset threshold reached: 1 time since 2024-01-01T00:00:00.0000Z",
            "status: request ID 9 unknown data request ID: 1 time since 2024-01-01T00:00:00.0000Z",
        }));
}

TEST_F(ConditionLogTest, ALongFirstLineIsSaidWhole) {
    // Long enough that a line cut to a small fixed buffer would be noticed.
    const std::string stream(2000, 'S');
    log.say(Condition::UnreadableRecord, stream, LogError,
            "Failed to read packet data from incoming packet %s", stream.c_str());
    EXPECT_EQ(texts(), Lines{"Failed to read packet data from incoming packet " + stream});
}

TEST_F(ConditionLogTest, ALastingConditionIsSaidWhenItStartsAndWhenItChanges) {
    const std::string server = "127.0.0.1:18002";
    const std::vector<ConditionLog::Line> refused = {{LogWarning, "refused"}};
    const std::vector<ConditionLog::Line> expired = {{LogError, "Failed to connect with SSL, error 1"},
                                                     {LogWarning, "expired"}};
    // The steps are 5 s apart. "refused" is said at 0 s and repeats quietly at 5 and 10 s; at 15 s
    // the lines change, so the 2 repeats are written before the new ones. "expired" repeats once
    // at 20 s, the condition ends at 25 s, and at 30 s the same lines are said again because it
    // starts anew.
    const struct {
        const std::vector<ConditionLog::Line> *lines;  ///< null: the condition ends
        bool said;
    } steps[] = {{&refused, true},  {&refused, false}, {&refused, false}, {&expired, true},
                 {&expired, false}, {nullptr, false},  {&expired, true}};
    for (const auto &step : steps) {
        if (step.lines)
            EXPECT_EQ(log.sayChanged(Condition::ConnectFailed, server, *step.lines), step.said);
        else
            log.end(Condition::ConnectFailed, server);
        pass(5);
    }
    // The line of repeats has the level of the lines it stands for: a warning for "refused", an
    // error for the pair that begins with an error.
    EXPECT_EQ(
        writers.lines(),
        (std::vector<LogLine>{
            {LL_WARNING, "refused"},
            {LL_WARNING, "127.0.0.1:18002: unable to connect: 2 more times since 2024-01-01T00:00:00.0000Z"},
            {LL_ERROR, "Failed to connect with SSL, error 1"},
            {LL_WARNING, "expired"},
            {LL_ERROR, "127.0.0.1:18002: unable to connect: 1 more time since 2024-01-01T00:00:15.0000Z"},
            {LL_ERROR, "Failed to connect with SSL, error 1"},
            {LL_WARNING, "expired"},
        }));
    // Seven steps less the one that ends the condition. Ending it does not reset the count.
    EXPECT_EQ(log.count(Condition::ConnectFailed, server), 6u);
}

TEST(FormatLine, FormatsAnyLength) {
    EXPECT_EQ(formatLine("%s: %d", "a", 7), "a: 7");
    EXPECT_EQ(formatLine("%s", ""), "");
    // Neither an empty result nor one of 3000 characters may be cut or padded.
    EXPECT_EQ(formatLine("%s", std::string(3000, 'x').c_str()), std::string(3000, 'x'));
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
