// The routes of the request IDs, made and dropped through the session table's callbacks as the
// application object binds them: an ID reused for another stream, a stream closed, a stream moved to
// a new ID and a reconnect, with the records of each route counted for its own stream and the resume
// points handed back to the items.
#include "app/routetable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "client/rawpacket.h"
#include "tests/support/appprobe.h"
#include "tests/support/logcapture.h"
#include "tests/support/sessionitem.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::AppProbe;

// The stream each request ID has a route for, after a step.
using Routes = std::map<int, std::string>;

TEST(RouteTable, EveryRegisteredIDHasTheRouteOfItsItemAndNoOtherHasOne) {
    AppProbe app({"-A", "NN.*.*.*"});
    app.endTimeThreshold = TimeSpan(1e10);
    const struct {
        const char *line;  ///< a response line; null for a reconnect
        Routes routes;     ///< afterwards
        uint8_t type1;     ///< the packet type of ID 1's route, when it has one
    } steps[] = {
        // clang-format off
        {"REQUESTS", {}, NONE},
        {"ID:1,SID:NN.STA..BHZ,FMT:MSEED", {{1, "NN.STA..BHZ"}}, MSEED},
        {"ID:2,SID:NN.STB..BHZ,FMT:MSEED", {{1, "NN.STA..BHZ"}, {2, "NN.STB..BHZ"}}, MSEED},
        // The stream announced again: its route made afresh from the new description.
        {"ID:1,SID:NN.STA..BHZ,SFREQ:20/1,FMT:RAW/INT32", {{1, "NN.STA..BHZ"}, {2, "NN.STB..BHZ"}}, RAW},
        // ID 2 reused for another stream that was never closed.
        {"ID:2,SID:NN.STC.00.HHZ,FMT:MSEED", {{1, "NN.STA..BHZ"}, {2, "NN.STC.00.HHZ"}}, RAW},
        // A stream closed.
        {"ID:-1,SID:NN.STA..BHZ", {{2, "NN.STC.00.HHZ"}}, NONE},
        // A stream moved to a new ID; the old ID keeps its item, and its route, until it is closed.
        {"ID:7,SID:NN.STC.00.HHZ,FMT:MSEED", {{2, "NN.STC.00.HHZ"}, {7, "NN.STC.00.HHZ"}}, NONE},
        // Closing the stream closes it under every ID that named it.
        {"ID:-2,SID:NN.STC.00.HHZ", {}, NONE},
        {"ID:2,SID:NN.STC.00.HHZ,FMT:MSEED", {{2, "NN.STC.00.HHZ"}}, NONE},
        // An ID reused for a stream ID that the table refuses loses its item.
        {"ID:2,SID:NN.STC", {}, NONE},
        {"ID:3,SID:NN.STA..BHZ,FMT:MSEED", {{3, "NN.STA..BHZ"}}, NONE},
        // A reconnect: the session table is reset without its callbacks.
        {nullptr, {}, NONE},
        {"REQUESTS", {}, NONE},
        {"ID:3,SID:NN.STB..BHZ,FMT:MSEED", {{3, "NN.STB..BHZ"}}, NONE},
        // clang-format on
    };
    std::map<std::string, int> records;
    Time end(2024, 1, 1, 0, 0, 0, 0);
    for (const auto &step : steps) {
        const std::string name = step.line ? step.line : "reconnect";
        if (step.line) {
            ASSERT_NE(app.sessionTable.handleResponse(step.line, int(strlen(step.line))),
                      SessionTable::ResponseInvalid)
                << name;
        } else {
            app.carryOverSession();
        }
        for (int id = 0; id <= 8; ++id) {
            const Route *route = app.routes.find(id);
            const auto expected = step.routes.find(id);
            ASSERT_EQ(route != nullptr, expected != step.routes.end()) << name << ": ID " << id;
            if (!route) continue;
            ASSERT_EQ(route->item, app.sessionTable.findItem(id)) << name << ": ID " << id;
            EXPECT_EQ(route->item->streamID, expected->second) << name << ": ID " << id;
            if (id == 1) {
                EXPECT_EQ(route->packetType, step.type1) << name;
            }
        }
        EXPECT_EQ(app.routes.size(), step.routes.size()) << name;
        // A record on every route, as the packet loop counts it and moves the stream on.
        end += TimeSpan(1.0);
        for (const auto &routed : step.routes) {
            Route &route = *app.routes.find(routed.first);
            app.routes.count(route);
            app.advanceState(route, end);
            ++records[routed.second];
        }
    }
    // Each stream's records counted under its own name, whatever ID they came by.
    app.routes.flush();
    std::vector<std::string> lines = app.status.report();
    lines.pop_back();  // the connection's
    std::vector<std::string> expected;
    for (const auto &stream : records)
        expected.push_back("status: " + stream.first + " " + std::to_string(stream.second) + " records");
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].compare(0, expected[i].size(), expected[i]), 0) << lines[i];
}

// A reconnect resumes each stream from the end of the last record noted through its route; one that
// had no record has no resume point of its own.
TEST(RouteTable, AReconnectHandsEachItemTheEndNotedThroughItsRoute) {
    AppProbe app({"-A", "NN.*.*.*"});
    app.endTimeThreshold = TimeSpan(1e10);
    for (const char *line : {"REQUESTS", "ID:1,SID:NN.STA..BHZ,FMT:MSEED", "ID:2,SID:NN.STB.BHZ,FMT:MSEED",
                             "ID:3,SID:NN.STC..BHZ,FMT:MSEED"})
        ASSERT_EQ(app.sessionTable.handleResponse(line, int(strlen(line))), SessionTable::ResponseHandled);
    const Time a(2024, 1, 1, 0, 1, 0, 0), b(2024, 1, 1, 0, 2, 0, 0);
    app.advanceState(*app.routes.find(1), a);
    app.advanceState(*app.routes.find(2), a);
    app.advanceState(*app.routes.find(2), b);
    app.carryOverSession();
    EXPECT_EQ(app.routes.size(), 0u);
    EXPECT_EQ(app.requests.at("NN.STA..BHZ")->startTime, a);
    EXPECT_EQ(app.requests.at("NN.STB..BHZ")->startTime, b) << "the three-part ID in its four parts";
    EXPECT_FALSE(app.requests.at("NN.STC..BHZ")->startTime.valid());
    EXPECT_EQ(app.states, (StateTable{{"NN.STA..BHZ", a}, {"NN.STB..BHZ", b}}));
}

// A route keeps its stream's journal state in its own line; the journal's table takes it whenever the
// route goes (the stream closed, its ID announced again or given to another stream, the session's
// end) and before every write, and is behind in between, never ahead. A stream moved to another ID
// while its old one stays open is noted in the table itself by both.
TEST(RouteTable, TheJournalsTableTakesEachRoutesStateWhenTheRouteGoesAndBeforeEveryWrite) {
    AppProbe app({"-A", "NN.*.*.*"});
    app.endTimeThreshold = TimeSpan(1e10);
    const auto at = [](int second) { return Time(2024, 1, 1, 0, 0, second, 0); };
    const struct {
        const char *line;  ///< a response line, or "settle" for the journal's hook, or "reconnect"
        int id;            ///< when no line: a record of this ID ends at `end`
        int end;
        StateTable table;  ///< afterwards
    } steps[] = {
        // clang-format off
        {"REQUESTS", 0, 0, {}},
        {"ID:1,SID:NN.STA..BHZ,FMT:MSEED", 0, 0, {}},
        {nullptr, 1, 1, {{"NN.STA..BHZ", Time()}}},
        {"settle", 0, 0, {{"NN.STA..BHZ", at(1)}}},
        {nullptr, 1, 2, {{"NN.STA..BHZ", at(1)}}},
        {"ID:-1,SID:NN.STA..BHZ", 0, 0, {{"NN.STA..BHZ", at(2)}}},
        {"ID:2,SID:NN.STB..BHZ,FMT:MSEED", 2, 3, {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", Time()}}},
        // Announced again: the route made afresh.
        {"ID:2,SID:NN.STB..BHZ,FMT:MSEED", 0, 0, {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(3)}}},
        {nullptr, 2, 4, {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(3)}}},
        // The ID given to another stream.
        {"ID:2,SID:NN.STC..BHZ,FMT:MSEED", 2, 5,
         {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(4)}, {"NN.STC..BHZ", Time()}}},
        // NN.STC..BHZ moved to ID 3, ID 2 still open: from now on both note the table itself.
        {"ID:3,SID:NN.STC..BHZ,FMT:MSEED", 0, 0,
         {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(4)}, {"NN.STC..BHZ", at(5)}}},
        {nullptr, 3, 6, {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(4)}, {"NN.STC..BHZ", at(6)}}},
        {nullptr, 2, 7, {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(4)}, {"NN.STC..BHZ", at(7)}}},
        {"ID:4,SID:NN.STD.BHZ,FMT:MSEED", 4, 8,
         {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(4)}, {"NN.STC..BHZ", at(7)}, {"NN.STD..BHZ", Time()}}},
        {"reconnect", 0, 0,
         {{"NN.STA..BHZ", at(2)}, {"NN.STB..BHZ", at(4)}, {"NN.STC..BHZ", at(7)}, {"NN.STD..BHZ", at(8)}}},
        // clang-format on
    };
    for (const auto &step : steps) {
        const std::string name = step.line ? step.line : "record of ID " + std::to_string(step.id);
        if (step.line && std::string(step.line) == "settle") {
            app.routes.settle();
        } else if (step.line && std::string(step.line) == "reconnect") {
            app.carryOverSession();
        } else if (step.line) {
            ASSERT_NE(app.sessionTable.handleResponse(step.line, int(strlen(step.line))),
                      SessionTable::ResponseInvalid)
                << name;
        }
        if (step.id) {
            Route &route = *app.routes.find(step.id);
            app.routes.count(route);
            app.advanceState(route, at(step.end));
        }
        EXPECT_EQ(app.states, step.table) << name;
    }
    // Each stream resumes from its state, both IDs of the moved one from the later of their notes.
    EXPECT_EQ(app.requests.at("NN.STC..BHZ")->startTime, at(7));
    EXPECT_EQ(app.requests.at("NN.STD..BHZ")->startTime, at(8));

    // The journal written at the exit holds the state of every route of the session then.
    for (const char *line : {"REQUESTS", "ID:5,SID:NN.STE..BHZ,FMT:MSEED"})
        ASSERT_EQ(app.sessionTable.handleResponse(line, int(strlen(line))), SessionTable::ResponseHandled);
    app.advanceState(*app.routes.find(5), at(9));
    testing::internal::CaptureStdout();
    app.journal.write();
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_NE(written.find("NN.STE..BHZ " + at(9).iso() + "\n"), std::string::npos) << written;
    EXPECT_NE(written.find("NN.STC..BHZ " + at(7).iso() + "\n"), std::string::npos) << written;
}

// The two routes of a moved stream note it as one: each record is weighed against the stream's state
// whichever ID moved it last, as a note by stream ID weighs it, and the status shows each route's
// last end as it was told.
TEST(RouteTable, TwoRoutesOfOneStreamNoteItAsOne) {
    AppProbe app({"-A", "NN.*.*.*"});
    app.endTimeThreshold = TimeSpan(1e10);
    for (const char *line :
         {"REQUESTS", "ID:2,SID:NN.STC.00.HHZ,FMT:MSEED", "ID:7,SID:NN.STC.00.HHZ,FMT:MSEED"})
        ASSERT_EQ(app.sessionTable.handleResponse(line, int(strlen(line))), SessionTable::ResponseHandled);
    StateTable byStream;
    Journal reference(byStream, std::string(), app.endTimeThreshold);
    const Time t(2024, 1, 1, 0, 0, 0, 0);
    const auto days = [&](double count) { return t + TimeSpan(count * 86400.0); };
    const struct {
        int id;
        Time end;
        bool noted;
    } steps[] = {
        {2, t + TimeSpan(10.0), true},
        {7, t + TimeSpan(20.0), true},
        {2, t + TimeSpan(15.0), true},  // within a day before the stream's state
        {7, days(3), true},
        {2, days(1), false},  // two days before the state that ID 7 gave the stream
        {2, days(3) + TimeSpan(1.0), true},
        {7, days(2.5), true},
    };
    Testing::WriterCapture writers;
    uint64_t records = 0;
    for (const auto &step : steps) {
        Route &route = *app.routes.find(step.id);
        app.routes.count(route);
        ++records;
        app.advanceState(route, step.end);
        EXPECT_EQ(reference.note("NN.STC.00.HHZ", step.end), step.noted) << step.end.iso();
        app.routes.settle();
        EXPECT_EQ(app.states, byStream) << step.id << " " << step.end.iso();
    }
    app.routes.flush();
    EXPECT_EQ(app.status.report().at(0).rfind("status: NN.STC.00.HHZ " + std::to_string(records) +
                                                  " records, last ends " + days(2.5).iso() + ",",
                                              0),
              0u)
        << "ID 7's last end, told after ID 2's";
    app.carryOverSession();
    EXPECT_EQ(app.requests.at("NN.STC.00.HHZ")->startTime, days(2.5));
}

// The status shows the end of the last record counted that had one, whether the journal took it as
// the stream's state or refused it (beyond the future threshold), as a tally of the ends shows it.
TEST(RouteTable, TheStatusShowsTheLastEndAsCountedWhetherTheJournalTookItOrNot) {
    AppProbe app({"-A", "NN.*.*.*"});
    app.endTimeThreshold = TimeSpan(86400.0);
    for (const char *line : {"REQUESTS", "ID:1,SID:NN.STA..BHZ,FMT:MSEED"})
        ASSERT_EQ(app.sessionTable.handleResponse(line, int(strlen(line))), SessionTable::ResponseHandled);
    const Time now = Time::GMT();
    const Time future = now + TimeSpan(3 * 86400.0);
    // An invalid end: a record that moves nothing (its header rejected, or naming another stream).
    const struct {
        Time end;
        bool report;  ///< a status report follows
    } records[] = {
        {now - TimeSpan(60.0), true},
        {future, false},
        {Time(), true},
        {Time(), true},
        {now - TimeSpan(50.0), false},
        {future, true},
        {now - TimeSpan(40.0), false},
        {Time(), true},
    };
    StatusReport reference;
    const auto shown = [](std::vector<std::string> lines) {
        std::string text = lines.at(0);
        return text.substr(0, text.find(", latency"));
    };
    for (const auto &record : records) {
        Route &route = *app.routes.find(1);
        app.routes.count(route);
        app.advanceState(route, record.end);
        StatusReport::Tally tally;
        tally.count(record.end);
        reference.add("NN.STA..BHZ", tally);
        if (!record.report) continue;
        app.routes.flush();
        EXPECT_EQ(shown(app.status.report()), shown(reference.report())) << record.end.iso();
    }
}

// While the repeat filter holds back the records of a stream asked for again, its route is armed, and
// the filter is asked about the route's records only then.
TEST(RouteTable, ARouteIsArmedWhileTheRepeatFilterHoldsItsRecordsBack) {
    AppProbe app({"-A", "NN.*.*.*"});
    const Time passedOn(2024, 1, 1, 0, 0, 10, 0);
    app.states["NN.STA..BHZ"] = passedOn;
    const auto announce = [&](const char *line) {
        ASSERT_EQ(app.sessionTable.handleResponse(line, int(strlen(line))), SessionTable::ResponseHandled);
    };
    for (const char *line : {"REQUESTS", "ID:1,SID:NN.STA..BHZ,FMT:MSEED", "ID:2,SID:NN.STB..BHZ,FMT:MSEED"})
        announce(line);
    EXPECT_TRUE(app.routes.find(1)->armed);
    EXPECT_FALSE(app.routes.find(2)->armed) << "a stream without a state holds nothing back";
    const struct {
        Time end;
        bool repeated;
        bool armed;  ///< afterwards
    } records[] = {
        {passedOn - TimeSpan(1.0), true, true},
        {Time(), false, true},
        {passedOn, true, true},
        {passedOn + TimeSpan(0, 1), false, false},
        {passedOn - TimeSpan(5.0), false, false},
    };
    for (const auto &r : records) {
        RawDataRecord record;
        record.setStartTime(r.end);
        record.setSamplingFrequency(1, 1);
        ASSERT_EQ(record.endTime(), r.end);
        Route &route = *app.routes.find(1);
        EXPECT_EQ(app.repeated(route, 1, record), r.repeated) << r.end.iso();
        EXPECT_EQ(route.armed, r.armed) << r.end.iso();
        EXPECT_EQ(app.repeats.until(1).valid(), r.armed) << r.end.iso();
    }
    // Announced again, the stream is held back up to its state once more.
    announce("ID:1,SID:NN.STA..BHZ,FMT:MSEED");
    EXPECT_TRUE(app.routes.find(1)->armed);
    RawDataRecord record;
    record.setStartTime(passedOn);
    record.setSamplingFrequency(1, 1);
    EXPECT_TRUE(app.repeated(*app.routes.find(1), 1, record));
}

// A route's count of records goes to the status before it would overflow its 32 bits.
TEST(RouteTable, ACountThatWouldOverflowGoesToTheStatusFirst) {
    StatusReport status;
    RouteTable routes(status);
    SessionTableItem item = Testing::itemOf("NN.STA..BHZ");
    item.requestID = 3;
    routes.make(item);
    Route &route = *routes.find(3);
    route.records = UINT32_MAX - 1;
    for (int i = 0; i < 3; ++i) routes.count(route);
    routes.flush();
    EXPECT_EQ(status.report().at(0), "status: NN.STA..BHZ 4294967297 records");
}

/// The item of `streamID` under request ID `id`, announced with that packet type and RAW format.
SessionTableItem announced(const char *streamID, int id, PacketType type, int32_t frequency, int32_t divider,
                           DataType dataType, int32_t size) {
    SessionTableItem item = Testing::itemOf(streamID);
    item.requestID = id;
    item.packetType = type;
    item.samplingFrequency = frequency;
    item.samplingFrequencyDivider = divider;
    item.dataType = dataType;
    item.dataSize = size;
    return item;
}

// A RAW route holds its stream's sampling frequency and sample type when they fit its fields; one whose
// values do not fit reads them from the item. Either way a record gets what the item says.
TEST(RouteTable, ARawRouteHoldsTheFormatOfItsStreamWhenItFits) {
    const struct {
        int32_t frequency, divider;
        DataType type;
        int32_t size;
        bool here;
        int32_t sampleBytes;
    } cases[] = {
        {20, 1, INT32, 4, true, 4},
        {1, 10, DOUBLE, 8, true, 8},
        {65535, 255, INT8, 1, true, 1},
        {50, 256, INT32, 4, false, 4},
        {0, 0, UNKWN, 0, true, 1},
        {100, 1, INT16, 2, true, 2},
        {65536, 1, INT32, 4, false, 4},
        {1, 65536, INT32, 4, false, 4},
        {-1, 1, INT32, 4, false, 4},
        {20, -3, INT32, 4, false, 4},
        {20, 1, INT32, 2, false, 2},
        {20, 1, UNKWN, 4, false, 4},
        {20, 1, UNKWN, -4, true, 1},
        {20, 1, DataType(1000), 0, false, 1},
        {20, 1, DataType(-129), 0, false, 1},
        {20, 1, DataType(127), 0, false, 1},
    };
    for (const auto &c : cases) {
        const std::string name = std::to_string(c.frequency) + "/" + std::to_string(c.divider) + " type " +
                                 std::to_string(int(c.type)) + " size " + std::to_string(c.size);
        StatusReport status;
        RouteTable routes(status);
        SessionTableItem item = announced("NN.STATN.00.HHZ", 7, RAW, c.frequency, c.divider, c.type, c.size);
        routes.make(item);
        const Route &route = *routes.find(7);
        EXPECT_EQ(route.rawFormatHere, c.here) << name;
        const Route::RawFormat format = route.rawFormat();
        EXPECT_EQ(format.frequency, c.frequency) << name;
        EXPECT_EQ(format.divider, c.divider) << name;
        EXPECT_EQ(format.dataType, c.type) << name;
        EXPECT_EQ(format.sampleBytes, c.sampleBytes) << name;
        // The format shares its bytes with the channel text and the miniSEED codes check.
        EXPECT_STREQ(route.channel, "00HHZ") << name;
        EXPECT_STREQ(route.station, "NN.STATN") << name;
        EXPECT_EQ(route.packetType, RAW) << name;
    }
}

// An ID made again for another stream takes that stream's format, or its codes, and nothing of the
// stream before; a miniSEED or FIXEDRAW stream holds no RAW format.
TEST(RouteTable, ARouteMadeAgainForAnotherStreamTakesItsFormat) {
    struct Stream {
        const char *streamID;
        const char *channel;
        PacketType type;
        int32_t frequency, divider;
        DataType dataType;
        int32_t size;
    };
    const Stream streams[] = {
        {"NN.AAA..BHZ", "BHZ", RAW, 40, 1, INT32, 4},
        {"NN.BBB.10.HHN", "10HHN", RAW, 200000, 3, INT32, 4},
        {"NN.GGG..LHZ", "LHZ", RAW, 1, 3600, INT32, 4},
        {"NN.CCC..LHZ", nullptr, MSEED, 1, 1, UNKWN, 0},
        {"NN.DDD.00.VHZ", "00VHZ", RAW, 1, 10, FLOAT, 4},
        {"NN.EEE..BHE", "BHE", FIXEDRAW, 20, 1, INT32, 4},
        {"NN.FFFFFFFF.LONGLOC.CHANNEL", "LONGLOCCHA", RAW, 8, 1, INT64, 8},
    };
    StatusReport status;
    RouteTable routes(status);
    // Kept alive, as the session table keeps an item while its route lives.
    std::vector<SessionTableItem> items;
    items.reserve(std::size(streams));
    for (const Stream &stream : streams) {
        items.push_back(announced(stream.streamID, 2, stream.type, stream.frequency, stream.divider,
                                  stream.dataType, stream.size));
        SessionTableItem &item = items.back();
        routes.make(item);
        const Route &route = *routes.find(2);
        EXPECT_EQ(route.item, &item) << stream.streamID;
        EXPECT_EQ(route.packetType, stream.type) << stream.streamID;
        EXPECT_EQ(route.rawFormatHere,
                  stream.type == RAW && stream.frequency <= UINT16_MAX && stream.divider <= UINT8_MAX)
            << stream.streamID;
        if (stream.type == MSEED) {
            EXPECT_EQ(route.codesCheck, Route::CodesCheck::Compare) << stream.streamID;
            EXPECT_EQ(std::string(route.codes, Route::CodesSize), "CCC    LHZNN") << stream.streamID;
            continue;
        }
        const Route::RawFormat format = route.rawFormat();
        EXPECT_EQ(format.frequency, stream.frequency) << stream.streamID;
        EXPECT_EQ(format.divider, stream.divider) << stream.streamID;
        EXPECT_EQ(format.dataType, stream.dataType) << stream.streamID;
        EXPECT_EQ(format.sampleBytes, stream.size) << stream.streamID;
        EXPECT_STREQ(route.channel, stream.channel) << stream.streamID;
    }
}

// The channel texts of a route: NET.STA and LOC followed by CHA, cut at 10 bytes.
TEST(RouteTable, StationAndChannelTextsAreMadeOnceFromTheItem) {
    const struct {
        const char *streamID;
        const char *station, *channel;
    } cases[] = {
        {"NN.STA..BHZ", "NN.STA", "BHZ"},
        {"NN.STA.00.BHZ", "NN.STA", "00BHZ"},
        {"NETWK.STATION.LONGLOC.CHANNEL", "NETWK.STAT", "LONGLOCCHA"},
        {"NETWORKNA.S..BHZ", "NETWORKNA.", "BHZ"},
    };
    for (const auto &c : cases) {
        StatusReport status;
        RouteTable routes(status);
        SessionTableItem item;
        item.streamID = c.streamID;
        ASSERT_TRUE(item.splitStreamID());
        item.requestID = 4;
        routes.make(item);
        ASSERT_NE(routes.find(4), nullptr);
        EXPECT_STREQ(routes.find(4)->station, c.station) << c.streamID;
        EXPECT_STREQ(routes.find(4)->channel, c.channel) << c.streamID;
        EXPECT_EQ(routes.find(3), nullptr);
        EXPECT_EQ(routes.find(5), nullptr);
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
