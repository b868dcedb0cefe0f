/*
 * Feeds response lines to the session table and checks what each one leaves behind: the return
 * code, the log lines, the callbacks and the items found by request ID or by stream ID. The
 * fixture owns one table with both callbacks recording into a list of events, so a test can tell
 * an update or a replacement from a removal. Lines that register or close streams count only
 * between a REQUESTS line and an END line, so those tests open a list first. The tests at the end
 * take the helpers by themselves: splitting a stream ID, cutting a text into tokens, and naming a
 * sample type.
 */
#include "client/sessiontable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/logcapture.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogLine;
using Lines = std::vector<LogLine>;

// Short forms for the expected log lines, so that a table row can state level and text together.
LogLine E(const std::string &text) { return {LL_ERROR, text}; }
LogLine W(const std::string &text) { return {LL_WARNING, text}; }
LogLine D(const std::string &text) { return {LL_DEBUG, text}; }

// Printed with a failed comparison; the level comes out as its number, since only the text is a
// string.
std::string dump(const Lines &lines) {
    std::string all;
    for (const LogLine &line : lines) all += std::to_string(line.level) + ": " + line.text + "\n";
    return all;
}

// GoogleTest builds a new fixture for each test, so table, log and events start empty there. The
// callbacks survive table.reset(): the table-driven tests reset between rows and still expect an
// "added" event for the next row.
class SessionTableTest : public testing::Test {
protected:
    void SetUp() override {
        // Called for an update of a known ID too, not only for a new one, so "added" can appear
        // twice for one stream with no "removed" between.
        table.setItemAddedFunc([this](SessionTableItem *item) {
            events.push_back("added " + item->streamID);
            pointers.push_back(item);
        });
        table.setItemAboutToBeRemovedFunc([this](SessionTableItem *item) {
            events.push_back("removed " + item->streamID);
            pointers.push_back(item);
        });
    }

    // Counted as the packet loop counts it: the line and the NUL that replaced its end.
    int feed(const std::string &line) {
        // The string's size now takes in the NUL, so the table gets one byte more than the text
        // and has to treat it as a blank at the end.
        std::string counted = line + '\0';
        return table.handleResponse(counted.data(), int(counted.size()));
    }

    // A failed ASSERT here leaves only this helper, not the test that called it. The log is
    // cleared so that a test compares only the lines of its own input.
    void openList() {
        ASSERT_EQ(feed("REQUESTS"), 0);
        log.clear();
    }

    SessionTable table;
    Testing::LogCapture log;
    std::vector<std::string> events;
    // Kept for comparing addresses only; an item that has been removed must not be reached through
    // them.
    std::vector<SessionTableItem *> pointers;
};

// The same word means different things inside and outside a request list. Inside, END is the one
// control word taken; STATUS, EOD and REQUESTS are read there as request states and fail for want
// of an ID.
TEST_F(SessionTableTest, ControlLines) {
    struct Case {
        bool inList;
        const char *line;
        // 0 for a line that was dealt with, even if it drew a warning; 1 for one that was refused;
        // 2 for the server's EOD.
        int result;
        Lines lines;
        bool inListAfter;
    };
    // Words match in any case but only as a whole: "STATUSOK" is no STATUS and "OKAY" is no OK.
    // Blanks before and between words are skipped, and what follows OK or EOD is ignored, while
    // extra text after REQUESTS or END is warned about and the line still takes effect.
    const Case cases[] = {
        {false, "STATUS OK", 0, {D("server responds OK")}, false},
        {false, "status ok", 0, {D("server responds OK")}, false},
        {false, "  STATUS   OK and more", 0, {D("server responds OK")}, false},
        {false, "STATUS", 1, {E("received empty status from server")}, false},
        {false, "STATUS   ", 1, {E("received empty status from server")}, false},
        {false, "STATUS FAILED now", 1, {E("received unknown status from server: FAILED now")}, false},
        {false, "STATUS OKAY", 1, {E("received unknown status from server: OKAY")}, false},
        {false, "REQUESTS", 0, {D("stream table update started")}, true},
        {false,
         "requests 2 streams",
         0,
         {W("received unknown REQUESTS parameter: 2 streams"), D("stream table update started")},
         true},
        {false, "EOD", 2, {D("server sent EOD")}, false},
        {false, "eod ignored", 2, {D("server sent EOD")}, false},
        {false, "END", 1, {E("received unknown response: END")}, false},
        {false, "STATUSOK", 1, {E("received unknown response: STATUSOK")}, false},
        {false, " HELLO world", 1, {E("received unknown response: HELLO world")}, false},
        {false, "   ", 0, {W("server returned empty line, ignoring")}, false},
        {true, "END", 0, {D("stream table update complete")}, false},
        {true,
         "end of list",
         0,
         {W("received unknown END parameter: of list"), D("stream table update complete")},
         false},
        {true, "STATUS OK", 1, {D("request response data: STATUS"), E("invalid request ID: ")}, true},
        {true, "EOD", 1, {D("request response data: EOD"), E("invalid request ID: ")}, true},
        {true, "REQUESTS", 1, {D("request response data: REQUESTS"), E("invalid request ID: ")}, true},
        {true, "   ", 0, {W("server returned empty line, ignoring")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.inList ? "in list: " : "outside: ") << c.line);
        table.reset();
        if (c.inList) openList();
        // openList() clears the log itself, but a row outside a list does not pass through it.
        log.clear();
        EXPECT_EQ(feed(c.line), c.result);
        EXPECT_EQ(log.lines(), c.lines) << dump(log.lines());
        EXPECT_EQ(table.isInRequestList(), c.inListAfter);
        // No control line, accepted or refused, may register an item.
        EXPECT_EQ(table.size(), 0u);
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(SessionTableTest, EmptyCountedTexts) {
    // Counted as three bytes, this is nothing but blanks, as a NUL counts as one; it must give the
    // empty-line warning and not an unknown response.
    const char nul[] = {'\0', ' ', '\0'};
    EXPECT_EQ(table.handleResponse(nul, 3), 0);
    // With a count of 0 the text must not be looked at, although it would be a good status line.
    EXPECT_EQ(table.handleResponse("STATUS OK", 0), 0);
    EXPECT_EQ(log.lines(),
              Lines({W("server returned empty line, ignoring"), W("server returned empty line, ignoring")}));
    // Only the counted bytes are looked at: "STATUS" of "STATUS OK" has no second word.
    EXPECT_EQ(table.handleResponse("STATUS OK", 6), 1);
    // A NUL inside the counted bytes is a blank.
    EXPECT_EQ(table.handleResponse("STATUS\0OK", 9), 0);
}

struct Expected {
    const char *net, *sta, *loc, *cha;
    int32_t frequency, divider;
    PacketType packetType;
    DataType dataType;
    int32_t dataSize;
    const char *uom;  // compared over all 4 bytes
};

// Compares the whole item, including the fields that a response line does not set. The times and
// userData must be unset, which is how the update test sees that a repeated line clears them.
void expectItem(const SessionTableItem &item, const std::string &streamID, const Expected &e) {
    EXPECT_EQ(item.streamID, streamID);
    EXPECT_EQ(item.net, e.net);
    EXPECT_EQ(item.sta, e.sta);
    EXPECT_EQ(item.loc, e.loc);
    EXPECT_EQ(item.cha, e.cha);
    EXPECT_EQ(item.samplingFrequency, e.frequency);
    EXPECT_EQ(item.samplingFrequencyDivider, e.divider);
    EXPECT_EQ(item.packetType, e.packetType);
    EXPECT_EQ(item.dataType, e.dataType);
    EXPECT_EQ(item.dataSize, e.dataSize);
    // Padded with zeros to the full four bytes, so that bytes left over from an earlier, longer
    // unit show up. "VOLT" fills all four and leaves no room for a terminator; a longer expected
    // text would overrun this array.
    char uom[4] = {0, 0, 0, 0};
    std::memcpy(uom, e.uom, std::strlen(e.uom));
    EXPECT_EQ(std::string(item.uom, 4), std::string(uom, 4));
    EXPECT_FALSE(item.startTime.valid());
    EXPECT_FALSE(item.endTime.valid());
    EXPECT_EQ(item.userData, nullptr);
}

const std::string Sid = "XX.STA1..HHZ";
// The ID 7 is part of the text, so a row that expects this line must register under 7.
const std::string NewId = "new request ID 7 for stream XX.STA1..HHZ received";

TEST_F(SessionTableTest, RequestStateLinesRegisterItems) {
    struct Case {
        std::string line;
        Lines lines;  // after "request response data: <command word>"
        Expected item;
    };
    const Expected raw100 = {"XX", "STA1", "", "HHZ", 100, 1, RAW, INT32, 4, "M/S"};
    // What an item holds when the line gives only ID and SID: rate 0/0, no packet type, unknown
    // sample type of size 0.
    const Expected bare = {"XX", "STA1", "", "HHZ", 0, 0, NONE, UNKWN, 0, ""};
    auto sfreq = [](int32_t f, int32_t d) {
        return Expected{"XX", "STA1", "", "HHZ", f, d, NONE, UNKWN, 0, ""};
    };
    auto fmt = [](PacketType p, DataType t, int32_t s) {
        return Expected{"XX", "STA1", "", "HHZ", 0, 0, p, t, s, ""};
    };
    const std::string head = "ID:7,SID:" + Sid;
    // The messages quote the whole response line and not just the bad field, so the rows append
    // the line itself.
    const std::string bad = "request state 'samplingFrequency' is not a number: ";
    const std::string badDivider = "request state 'samplingFrequencyDivider' is not a number: ";
    // The rate is logged for RAW and FIXEDRAW streams but not for the other formats, and it reads
    // 0/0 when the line had no SFREQ.
    const std::string rate00 = Sid + ": samplingFrequency=0/0";
    // Fields come in any order and key case, and unknown keys are skipped. A repeated key takes
    // its last value: "ID:5,ID:7" registers 7. In SFREQ runs of slashes count as one and a third
    // number is ignored, so "://1//10/3" gives 1/10; a missing divider is 1. A bad frequency
    // leaves 0/0, but a bad divider keeps the frequency, so "20/y" gives 20/1. 2147483648 is one
    // above the 32-bit range and is refused, while -2147483648 still fits. A bad field is logged
    // and the item registered all the same.
    const Case cases[] = {
        {head + ",SFREQ:100/1,UOM:M/S,FMT:RAW/INT32",
         {D(NewId), D(Sid + ": samplingFrequency=100/1")},
         raw100},
        {"FMT:RAW/INT32 , uom:M/S,,sfreq:100/1, id:7,SID:" + Sid,
         {D(NewId), D(Sid + ": samplingFrequency=100/1")},
         raw100},
        {"ID:7,SID:XX.STA1.HHZ", {D("new request ID 7 for stream XX.STA1.HHZ received")}, bare},
        {head + ",XYZ:1,ID", {D(NewId)}, bare},
        {"ID:5," + head, {D(NewId)}, bare},
        {head + ",SFREQ:20", {D(NewId)}, sfreq(20, 1)},
        {head + ",SFREQ:1/10", {D(NewId)}, sfreq(1, 10)},
        {head + ",SFREQ://1//10/3", {D(NewId)}, sfreq(1, 10)},
        {head + ",SFREQ: -5 / +2 ", {D(NewId)}, sfreq(-5, 2)},
        {head + ",SFREQ:20 5/2", {D(NewId)}, sfreq(20, 2)},
        {head + ",SFREQ:///", {D(NewId)}, sfreq(0, 0)},
        {head + ",SFREQ:x/2", {D(NewId), E(bad + head + ",SFREQ:x/2")}, sfreq(0, 0)},
        {head + ",SFREQ:20x", {D(NewId), E(bad + head + ",SFREQ:20x")}, sfreq(0, 0)},
        {head + ",SFREQ:+/2", {D(NewId), E(bad + head + ",SFREQ:+/2")}, sfreq(0, 0)},
        {head + ",SFREQ:2147483648", {D(NewId), E(bad + head + ",SFREQ:2147483648")}, sfreq(0, 0)},
        {head + ",SFREQ:-2147483648/1", {D(NewId)}, sfreq(INT32_MIN, 1)},
        {head + ",SFREQ:20/y", {D(NewId), E(badDivider + head + ",SFREQ:20/y")}, sfreq(20, 1)},
        {head + ",UOM:COUNTS",
         {D(NewId),
          E("request state 'unit of measurement' is invalid, too many characters: " + head + ",UOM:COUNTS")},
         bare},
        {head + ",UOM:M", {D(NewId)}, Expected{"XX", "STA1", "", "HHZ", 0, 0, NONE, UNKWN, 0, "M"}},
        {head + ",UOM:VOLT", {D(NewId)}, Expected{"XX", "STA1", "", "HHZ", 0, 0, NONE, UNKWN, 0, "VOLT"}},
        {head + ",FMT:MSEED", {D(NewId)}, fmt(MSEED, UNKWN, 0)},
        {head + ",FMT:raw/int16", {D(NewId), D(rate00)}, fmt(RAW, INT16, 2)},
        {head + ",FMT:FIXEDRAW/Double", {D(NewId), D(rate00)}, fmt(FIXEDRAW, DOUBLE, 8)},
        {head + ",FMT:RAW/FLOAT", {D(NewId), D(rate00)}, fmt(RAW, FLOAT, 4)},
        {head + ",FMT:RAW/INT64", {D(NewId), D(rate00)}, fmt(RAW, INT64, 8)},
        {head + ",FMT:RAW/INT8", {D(NewId), D(rate00)}, fmt(RAW, INT8, 1)},
        {head + ",FMT:RAW/INT24",
         {D(NewId), W("Unknown raw data type 'INT24', all packages will be ignored"), D(rate00)},
         fmt(RAW, UNKWN, 0)},
        {head + ",FMT:RAW/ INT32",
         {D(NewId), W("Unknown raw data type ' INT32', all packages will be ignored"), D(rate00)},
         fmt(RAW, UNKWN, 0)},
        {head + ",FMT:RAW", {D(NewId), D(rate00)}, fmt(RAW, UNKWN, 0)},
        {head + ",FMT: raw /INT32", {D(NewId), D(rate00)}, fmt(RAW, INT32, 4)},
        {head + ",FMT:MSEED/INT32", {D(NewId)}, fmt(MSEED, UNKWN, 0)},
        {head + ",FMT:META", {D(NewId)}, fmt(META, UNKWN, 0)},
        {head + ",FMT:GSE", {D(NewId)}, fmt(OTHER, UNKWN, 0)},
        {head + ",FMT:", {D(NewId)}, fmt(OTHER, UNKWN, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        table.reset();
        openList();
        events.clear();
        EXPECT_EQ(feed(c.line), 0);
        // The table logs the line only up to its first blank: "FMT:RAW/INT32 , uom:M/S" is logged
        // as "FMT:RAW/INT32". Without a blank find() returns npos and substr() takes the whole
        // line.
        Lines expected = {D("request response data: " + c.line.substr(0, c.line.find(' ')))};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.lines(), expected) << dump(log.lines());
        const SessionTableItem *item = table.findItem(7);
        ASSERT_NE(item, nullptr);
        // One row has a three-part stream ID, so the item's own ID is passed here and the row is
        // checked by its four codes.
        expectItem(*item, item->streamID, c.item);
        EXPECT_EQ(table.requestIDOf(item->streamID), 7);
        EXPECT_EQ(table.size(), 1u);
        EXPECT_EQ(events, std::vector<std::string>({"added " + item->streamID}));
        EXPECT_TRUE(table.isInRequestList());
    }
}

// An item under ID 9 is registered before each row and has to survive it, with no callback called.
TEST_F(SessionTableTest, InvalidRequestStateLinesChangeNothing) {
    struct Case {
        std::string line;
        int result;
        Lines lines;  // after "request response data: <command word>"
    };
    // The limit is on the characters of the ID, sign included: "-123456" has seven and is refused,
    // though 500000 with its six is accepted in a later test. The last two rows return 0 because
    // the line itself is well formed; only its stream ID, with two or five parts, cannot be split,
    // so the item is dropped with a warning.
    const Case cases[] = {
        {"ID:1234567,SID:A.B.C.D", 1, {E("request state ID too high: ID:1234567,SID:A.B.C.D")}},
        {"ID:-123456,SID:A.B.C.D", 1, {E("request state ID too high: ID:-123456,SID:A.B.C.D")}},
        {"ID:0,SID:A.B.C.D", 1, {E("invalid request ID: 0")}},
        {"ID:abc,SID:A.B.C.D", 1, {E("invalid request ID: abc")}},
        {"SID:A.B.C.D", 1, {E("invalid request ID: ")}},
        {"ID:5", 1, {E("missing SID in request response")}},
        {"ID:5,SID:", 1, {E("missing SID in request response")}},
        {"ID:5,SID:XX.STA1",
         0,
         {D("new request ID 5 for stream XX.STA1 received"), W("invalid streamID received: XX.STA1")}},
        {"ID:5,SID:A.B.C.D.E",
         0,
         {D("new request ID 5 for stream A.B.C.D.E received"), W("invalid streamID received: A.B.C.D.E")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        table.reset();
        openList();
        EXPECT_EQ(feed("ID:9,SID:N.S.L.C"), 0);
        log.clear();
        events.clear();
        EXPECT_EQ(feed(c.line), c.result);
        // No row contains a blank, so the whole line is logged.
        Lines expected = {D("request response data: " + c.line)};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.lines(), expected) << dump(log.lines());
        EXPECT_EQ(table.size(), 1u);
        EXPECT_NE(table.findItem(9), nullptr);
        EXPECT_EQ(table.requestIDOf("N.S.L.C"), 9);
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(SessionTableTest, NegativeIdRemovesTheStream) {
    openList();
    ASSERT_EQ(feed("ID:7,SID:" + Sid + ",FMT:MSEED"), 0);
    SessionTableItem *item = table.findItem(7);
    ASSERT_NE(item, nullptr);
    log.clear();

    // The unknown type INT24 brings no warning here: on a closing line the format is not acted on.
    EXPECT_EQ(feed("ID:-7,SID:" + Sid + ",FMT:RAW/INT24"), 0);
    EXPECT_EQ(log.lines(), Lines({D("request response data: ID:-7,SID:" + Sid + ",FMT:RAW/INT24"),
                                  D("stream " + Sid + " has finished")}))
        << dump(log.lines());
    EXPECT_EQ(events, std::vector<std::string>({"added " + Sid, "removed " + Sid}));
    // The removal callback got the stored item itself, not a copy, so data kept by its address can
    // be found again.
    EXPECT_EQ(pointers.back(), item);
    EXPECT_EQ(table.findItem(7), nullptr);
    // 0 stands for "not registered", which is possible because a response with ID 0 is refused.
    EXPECT_EQ(table.requestIDOf(Sid), 0);

    // Closing a stream that is already gone is warned about but still returns 0, and it must not
    // call the removal callback a second time.
    log.clear();
    EXPECT_EQ(feed("ID:-7,SID:" + Sid), 0);
    EXPECT_EQ(log.lines(), Lines({D("request response data: ID:-7,SID:" + Sid),
                                  W("internal: tried to remove unknown stream '" + Sid + "'"),
                                  D("stream " + Sid + " has finished")}))
        << dump(log.lines());
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(SessionTableTest, SameIdAndStreamUpdatesTheItemAndKeepsItsCodes) {
    openList();
    ASSERT_EQ(feed("ID:7,SID:" + Sid + ",SFREQ:100,FMT:RAW/INT32"), 0);
    SessionTableItem *item = table.findItem(7);
    ASSERT_NE(item, nullptr);
    // Only its address matters, as a userData that is not null.
    int mark = 0;
    item->userData = &mark;
    item->startTime = Time(1709208000, 0);
    log.clear();

    ASSERT_EQ(feed("ID:7,SID:" + Sid + ",SFREQ:50,FMT:MSEED"), 0);
    // The item is updated in place, so pointers to it stay good, but its contents start afresh:
    // userData and startTime set above are cleared, and INT32 with size 4 gives way to UNKWN and 0
    // once the format is MSEED. Only the ID and its codes stay as they were.
    EXPECT_EQ(table.findItem(7), item);
    expectItem(*item, Sid, Expected{"XX", "STA1", "", "HHZ", 50, 1, MSEED, UNKWN, 0, ""});
    EXPECT_EQ(table.requestIDOf(Sid), 7);
    EXPECT_EQ(events, std::vector<std::string>({"added " + Sid, "added " + Sid}));
    EXPECT_EQ(log.lines().size(), 2u) << dump(log.lines());
}

TEST_F(SessionTableTest, SameIdWithAnotherStreamReplacesIt) {
    openList();
    ASSERT_EQ(feed("ID:3,SID:A.B.C.D"), 0);
    log.clear();
    ASSERT_EQ(feed("ID:3,SID:E.F.G.H"), 0);
    EXPECT_EQ(
        log.lines(),
        Lines(
            {D("request response data: ID:3,SID:E.F.G.H"), D("new request ID 3 for stream E.F.G.H received"),
             W("inconsistent state: streamID 'E.F.G.H' for id 3, but streamID 'A.B.C.D' has not been closed "
               "before")}))
        << dump(log.lines());
    const SessionTableItem *item = table.findItem(3);
    ASSERT_NE(item, nullptr);
    expectItem(*item, "E.F.G.H", Expected{"E", "F", "G", "H", 0, 0, NONE, UNKWN, 0, ""});
    EXPECT_EQ(table.requestIDOf("E.F.G.H"), 3);
    EXPECT_EQ(table.requestIDOf("A.B.C.D"), 0);
    // The replaced stream gets no "removed" event. Whoever keeps data per ID has to replace it on
    // "added".
    EXPECT_EQ(events, std::vector<std::string>({"added A.B.C.D", "added E.F.G.H"}));

    // An invalid replacement removes the item.
    log.clear();
    ASSERT_EQ(feed("ID:3,SID:X.Y"), 0);
    EXPECT_EQ(
        log.lines(),
        Lines({D("request response data: ID:3,SID:X.Y"), D("new request ID 3 for stream X.Y received"),
               W("inconsistent state: streamID 'X.Y' for id 3, but streamID 'E.F.G.H' has not been closed "
                 "before"),
               W("invalid streamID received: X.Y")}))
        << dump(log.lines());
    // The callback gets the item being dropped, so the event names the old stream and not the X.Y
    // of the line.
    EXPECT_EQ(events.back(), "removed E.F.G.H");
    EXPECT_EQ(table.findItem(3), nullptr);
    EXPECT_EQ(table.requestIDOf("E.F.G.H"), 0);
    EXPECT_EQ(table.size(), 0u);
}

// A stream moved to new request IDs without the old ones closed is indexed under the latest, and a
// close ends it under every ID that named it, each with its callback; an ID that went on to name
// another stream stays with that one.
TEST_F(SessionTableTest, StreamMovedToANewIdIsIndexedThereAndClosedUnderEveryId) {
    openList();
    for (const char *line :
         {"ID:1,SID:A.B.C.D", "ID:2,SID:A.B.C.D", "ID:3,SID:A.B.C.D", "ID:5,SID:A.B.C.D", "ID:5,SID:E.F.G.H"})
        ASSERT_EQ(feed(line), 0) << line;
    // The fourth line moved the stream's index to 5; when 5 was then taken by E.F.G.H, the index
    // had to go back to an ID that still names A.B.C.D, here 3, rather than be lost.
    EXPECT_EQ(table.requestIDOf("A.B.C.D"), 3);
    EXPECT_EQ(table.requestIDOf("E.F.G.H"), 5);
    for (int id : {1, 2, 3}) EXPECT_NE(table.findItem(id), nullptr) << id;
    events.clear();
    // The ID on the closing line is 3, but the stream ID decides what is closed: the items under 1
    // and 2 go as well.
    ASSERT_EQ(feed("ID:-3,SID:A.B.C.D"), 0);
    EXPECT_EQ(events, std::vector<std::string>({"removed A.B.C.D", "removed A.B.C.D", "removed A.B.C.D"}));
    for (int id : {1, 2, 3}) EXPECT_EQ(table.findItem(id), nullptr) << id;
    EXPECT_EQ(table.requestIDOf("A.B.C.D"), 0);
    ASSERT_NE(table.findItem(5), nullptr);
    EXPECT_EQ(table.findItem(5)->streamID, "E.F.G.H");
    EXPECT_EQ(table.size(), 1u);
}

TEST_F(SessionTableTest, IterationIsInAscendingIdAndResetIsSilent) {
    openList();
    // Fed out of order, so that ascending order cannot come from the order of arrival.
    for (const char *line : {"ID:9,SID:N.S9..C", "ID:2,SID:N.S2..C", "ID:500000,SID:N.S5..C"})
        ASSERT_EQ(feed(line), 0);
    std::vector<int> ids;
    for (const auto &entry : table) ids.push_back(entry.first);
    EXPECT_EQ(ids, std::vector<int>({2, 9, 500000}));

    events.clear();
    table.reset();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.begin(), table.end());
    EXPECT_EQ(table.requestIDOf("N.S9..C"), 0);
    EXPECT_FALSE(table.isInRequestList());
    // A reset calls no removal callback, so data that others keep per item must be dropped by them
    // separately.
    EXPECT_TRUE(events.empty());
    // The next session starts outside a request list.
    EXPECT_EQ(feed("ID:9,SID:N.S9..C"), 1);
}

// Every way an item comes and goes, and IDs beyond those of a packet header, as findItem sees it:
// the item stored under the ID, the same one that iteration shows, or null.
TEST_F(SessionTableTest, FindItemFollowsEveryRegistrationAndRemoval) {
    // The plain scan over the items is the reference that findItem() is held against, by address
    // and not just by content.
    auto stored = [this](int id) -> SessionTableItem * {
        for (auto &entry : table)
            if (entry.first == id) return &entry.second;
        return nullptr;
    };
    // 65535 and 65536 lie on either side of the largest 16-bit value, 0 is never registered, and
    // -2 and 500000 lie far outside that range.
    const std::vector<int> ids = {0, 1, 3, 9, 65535, 65536, -2, 500000};
    auto expectConsistent = [&](const char *step) {
        for (int id : ids) {
            EXPECT_EQ(table.findItem(id), stored(id)) << step << ", ID " << id;
            // The const overload is a function of its own and has to agree as well.
            EXPECT_EQ(static_cast<const SessionTable &>(table).findItem(id), stored(id))
                << step << ", ID " << id;
        }
    };
    openList();
    for (const char *line :
         {"ID:3,SID:N.S3..C", "ID:65535,SID:N.SX..C", "ID:65536,SID:N.SY..C", "ID:500000,SID:N.SZ..C"})
        ASSERT_EQ(feed(line), 0);
    // Registered directly, because a negative ID on a response line means that the stream is
    // closed.
    SessionTableItem minus;
    minus.streamID = "N.SM..C";
    table.registerItem(-2, minus);
    expectConsistent("registered");
    // The comparison above would also pass if both sides were null, so the items are checked to be
    // there.
    EXPECT_NE(table.findItem(65535), nullptr);
    EXPECT_NE(table.findItem(-2), nullptr);
    EXPECT_EQ(table.findItem(4), nullptr) << "an ID between registered ones";
    EXPECT_EQ(table.findItem(70000), nullptr) << "an ID beyond the largest one";

    ASSERT_EQ(feed("ID:3,SID:N.S3..C"), 0);
    expectConsistent("updated");
    ASSERT_EQ(feed("ID:3,SID:N.T3..C"), 0);
    expectConsistent("replaced by another stream");
    EXPECT_EQ(table.findItem(3)->streamID, "N.T3..C");
    ASSERT_EQ(feed("ID:3,SID:X.Y"), 0);
    expectConsistent("replaced by an invalid stream");
    EXPECT_EQ(table.findItem(3), nullptr);
    ASSERT_EQ(feed("ID:9,SID:N.S9..C"), 0);
    ASSERT_EQ(feed("ID:-9,SID:N.S9..C"), 0);
    ASSERT_EQ(feed("ID:-65535,SID:N.SX..C"), 0);
    expectConsistent("ended");
    EXPECT_EQ(table.findItem(9), nullptr);
    EXPECT_EQ(table.findItem(65535), nullptr);
    // A lower ID than those still registered, added after others have gone from both ends of the
    // 16-bit range.
    ASSERT_EQ(feed("ID:1,SID:N.S1..C"), 0);
    expectConsistent("added after removals");

    table.reset();
    expectConsistent("reset");
    for (int id : ids) EXPECT_EQ(table.findItem(id), nullptr) << id;
    openList();
    ASSERT_EQ(feed("ID:3,SID:N.S3..C"), 0);
    expectConsistent("a new session");
}

// registerItem() needs no open request list. Besides the rate it fills in the codes from the
// stream ID, which the caller sets alone.
TEST_F(SessionTableTest, RegisterItemComputesTheSamplingRate) {
    SessionTableItem item;
    item.streamID = "A.B.C.D";
    item.samplingFrequency = 1;
    item.samplingFrequencyDivider = 10;
    table.registerItem(1, item);
    // 1/10 is 0.1, so the division is not one of integers.
    EXPECT_DOUBLE_EQ(table.findItem(1)->samplingRate, 0.1);
    item.samplingFrequency = 0;
    item.samplingFrequencyDivider = 0;
    table.registerItem(2, item);
    // A rate that was not given, 0/0, becomes NaN and not 0; code that uses it must test with
    // isnan(), as a comparison with NaN does not find it.
    EXPECT_TRUE(std::isnan(table.findItem(2)->samplingRate));
    EXPECT_EQ(table.findItem(2)->cha, "D");
}

TEST(SessionTableItem, SplitStreamID) {
    struct Case {
        std::string streamID;
        bool result;
        const char *net, *sta, *loc, *cha;
    };
    // Runs of dots count as one and dots at the ends are dropped, so an empty location leaves
    // three parts, the same as an ID written without one. Three or four parts are accepted, and
    // otherwise the codes stay empty. The last row holds a NUL between B and C: taken as part of a
    // code it would give three parts, taken as a separator four, and both would be accepted, so
    // neither may happen.
    const Case cases[] = {
        {"XX.STA1.00.HHZ", true, "XX", "STA1", "00", "HHZ"},
        {"XX.STA1..HHZ", true, "XX", "STA1", "", "HHZ"},
        {"XX.STA1.HHZ", true, "XX", "STA1", "", "HHZ"},
        {"..XX.STA1...HHZ..", true, "XX", "STA1", "", "HHZ"},
        {"XX.STA1", false, "", "", "", ""},
        {"A.B.C.D.E", false, "", "", "", ""},
        {"", false, "", "", "", ""},
        {std::string("A.B\0C.D", 7), false, "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.streamID);
        SessionTableItem item;
        item.streamID = c.streamID;
        EXPECT_EQ(item.splitStreamID(), c.result);
        EXPECT_EQ(item.net, c.net);
        EXPECT_EQ(item.sta, c.sta);
        EXPECT_EQ(item.loc, c.loc);
        EXPECT_EQ(item.cha, c.cha);
    }
}

TEST(Tokenize, SkipsRunsOfSeparatorsAndNul) {
    const char text[] = ",,ab,\0c,";
    const char *cursor = text;
    // The literal's own terminator is left out: nine bytes less one leaves eight.
    int remaining = sizeof(text) - 1;
    int length = -1;
    const char *token = tokenize(cursor, ",", remaining, length);
    ASSERT_EQ(token, text + 2);
    EXPECT_EQ(length, 2);
    // The cursor stops on the separator after the token, not past it, so four of the eight bytes
    // remain. The next call skips that comma and the NUL to reach "c" at offset 6.
    EXPECT_EQ(cursor, text + 4);
    EXPECT_EQ(remaining, 4);
    token = tokenize(cursor, ",", remaining, length);
    ASSERT_EQ(token, text + 6);
    EXPECT_EQ(length, 1);
    // Only the last comma is left; it is used up, and null with length 0 tells the caller that
    // there are no more tokens.
    EXPECT_EQ(tokenize(cursor, ",", remaining, length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(remaining, 0);
}

TEST(SetDataType, NamesAnyCaseExactLength) {
    struct Case {
        const char *name;
        int length;
        DataType type;
        int32_t size;
    };
    // The length decides, not the terminator: "INT32" counted as 4 is "INT3" and unknown.
    const Case cases[] = {
        {"DOUBLE", 6, DOUBLE, 8}, {"float", 5, FLOAT, 4}, {"Int64", 5, INT64, 8}, {"INT32", 5, INT32, 4},
        {"INT16", 5, INT16, 2},   {"int8", 4, INT8, 1},   {"INT32", 4, UNKWN, 3}, {"INT8X", 5, UNKWN, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "/" << c.length);
        // Made anew for each row, so that a warning from one row is not seen in the next.
        Testing::LogCapture log;
        SessionTableItem item;
        item.dataType = INT32;
        // No sample type has a size of 3, so it shows that an unknown name sets the type to UNKWN
        // but leaves the size alone.
        item.dataSize = 3;
        setDataType(c.name, c.length, item);
        EXPECT_EQ(item.dataType, c.type);
        EXPECT_EQ(item.dataSize, c.size);
        if (c.type == UNKWN)
            EXPECT_EQ(log.lines(), Lines({W("Unknown raw data type '" + std::string(c.name, c.length) +
                                            "', all packages will be ignored")}));
        else
            EXPECT_TRUE(log.lines().empty());
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
