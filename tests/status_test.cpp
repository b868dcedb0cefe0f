// The status bookkeeping on clocks that the tests set: the lines of each stream, the connection's
// state and reconnections, and the rate since the report before.
#include "app/status/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace {

Time wallNow;
double steadyNow = 0;

Time wallClock() { return wallNow; }
double steadyClock() { return steadyNow; }

const Time T1(2024, 1, 1, 0, 0, 10, 0);
const Time T2(2024, 1, 1, 0, 0, 20, 500000);

class Status : public ::testing::Test {
protected:
    void SetUp() override {
        wallNow = Time(2024, 1, 1, 0, 0, 21, 750000);
        steadyNow = 1000;
    }
};

using Lines = std::vector<std::string>;

/// One record of `streamID` passed on, added as a tally of its own.
void forwarded(StatusReport &status, const std::string &streamID, const Time &end) {
    StatusReport::Tally tally;
    tally.count(end);
    status.add(streamID, tally);
}

TEST_F(Status, OneLinePerStreamInStreamOrderThenTheConnection) {
    StatusReport status(wallClock, steadyClock);
    status.setConnection(StatusReport::Connection::Connected);
    forwarded(status, "NN.STB..BHZ", T1);
    forwarded(status, "NN.STA..BHZ", T1);
    forwarded(status, "NN.STA..BHZ", T2);
    status.known("NN.STC..BHZ");  // announced, nothing passed on yet
    status.known("NN.STA..BHZ");  // changes nothing
    steadyNow = 1002;
    EXPECT_EQ(status.report(),
              (Lines{
                  "status: NN.STA..BHZ 2 records, last ends 2024-01-01T00:00:20.5Z, latency 1.250 s",
                  "status: NN.STB..BHZ 1 records, last ends 2024-01-01T00:00:10.0000Z, latency 11.750 s",
                  "status: NN.STC..BHZ 0 records",
                  "status: connected, 0 reconnects, 1.5 records/s",
              }));
}

TEST_F(Status, ALatencyIsTakenAtTheReportAndMayBeNegative) {
    StatusReport status(wallClock, steadyClock);
    forwarded(status, "NN.STA..BHZ", T2);
    wallNow = Time(2024, 1, 1, 0, 0, 20, 0);  // a clock behind the station's
    EXPECT_EQ(status.report().front(),
              "status: NN.STA..BHZ 1 records, last ends 2024-01-01T00:00:20.5Z, latency -0.500 s");
    wallNow = Time(2024, 1, 1, 0, 1, 20, 500000);
    EXPECT_EQ(status.report().front(),
              "status: NN.STA..BHZ 1 records, last ends 2024-01-01T00:00:20.5Z, latency 60.000 s");
}

TEST_F(Status, TheRateCountsTheRecordsSinceTheReportBefore) {
    StatusReport status(wallClock, steadyClock);  // the first report's rate counts from here
    for (int i = 0; i < 30; ++i) forwarded(status, "NN.STA..BHZ", T1);
    steadyNow = 1010;
    EXPECT_EQ(status.report().back(), "status: connecting, 0 reconnects, 3.0 records/s");
    for (int i = 0; i < 5; ++i) forwarded(status, "NN.STA..BHZ", T1);
    steadyNow = 1012;
    EXPECT_EQ(status.report().back(), "status: connecting, 0 reconnects, 2.5 records/s");
    steadyNow = 1022;
    EXPECT_EQ(status.report().back(), "status: connecting, 0 reconnects, 0.0 records/s");
    // Two reports at the same moment: no time, no rate.
    forwarded(status, "NN.STA..BHZ", T1);
    EXPECT_EQ(status.report().back(), "status: connecting, 0 reconnects, 0.0 records/s");
}

TEST_F(Status, EveryConnectionAfterTheFirstIsAReconnection) {
    using C = StatusReport::Connection;
    const struct {
        C state;
        const char *line;
    } steps[] = {
        {C::Connecting, "status: connecting, 0 reconnects, 0.0 records/s"},
        {C::Connected, "status: connected, 0 reconnects, 0.0 records/s"},
        {C::Connected, "status: connected, 0 reconnects, 0.0 records/s"},  // no change, no count
        {C::Waiting, "status: waiting to reconnect, 0 reconnects, 0.0 records/s"},
        {C::Connecting, "status: connecting, 0 reconnects, 0.0 records/s"},
        {C::Connected, "status: connected, 1 reconnects, 0.0 records/s"},
        {C::Connecting, "status: connecting, 1 reconnects, 0.0 records/s"},  // the session ended at once
        {C::Connected, "status: connected, 2 reconnects, 0.0 records/s"},
    };
    StatusReport status(wallClock, steadyClock);
    for (const auto &step : steps) {
        status.setConnection(step.state);
        EXPECT_EQ(status.report(), Lines{step.line});
    }
}

// Tallies add up per stream: the records add, a valid last end replaces the stream's and a null one
// keeps it; a tally of no records lists nothing, and each counts for the rate.
TEST_F(Status, TalliesAddUpForTheirStream) {
    StatusReport status(wallClock, steadyClock);
    StatusReport::Tally sta, stb, none;
    for (const Time &end : {T1, T2, Time()}) sta.count(end);
    stb.count(T2);
    stb.count(T1);  // an earlier end, the stream's last all the same
    status.add("NN.STA..BHZ", sta);
    status.add("NN.STB..BHZ", stb);
    status.add("NN.STC..BHZ", none);
    StatusReport::Tally untimed;
    untimed.count(Time());
    status.add("NN.STB..BHZ", untimed);
    status.add("NN.STA..BHZ", sta);
    steadyNow = 1003;
    EXPECT_EQ(status.report(),
              (Lines{
                  "status: NN.STA..BHZ 6 records, last ends 2024-01-01T00:00:20.5Z, latency 1.250 s",
                  "status: NN.STB..BHZ 3 records, last ends 2024-01-01T00:00:10.0000Z, latency 11.750 s",
                  "status: connecting, 0 reconnects, 3.0 records/s",
              }));
}

TEST_F(Status, WithoutStreamsOnlyTheConnectionLine) {
    StatusReport status(wallClock, steadyClock);
    EXPECT_EQ(status.report(), Lines{"status: connecting, 0 reconnects, 0.0 records/s"});
}

TEST(MonotonicSeconds, NeverGoesBack) {
    double last = monotonicSeconds();
    for (int i = 0; i < 1000; ++i) {
        const double now = monotonicSeconds();
        EXPECT_GE(now, last);
        last = now;
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
