// The routes of the request IDs, made and dropped through the session table's callbacks as the
// application object binds them: an ID reused for another stream, a stream closed, a stream moved to
// a new ID and a reconnect, with the records of each route counted for its own stream and the resume
// points handed back to the items.
#include "app/routetable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/appprobe.h"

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
            app.routes.count(route, end);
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
