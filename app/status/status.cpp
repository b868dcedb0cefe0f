// The status bookkeeping and the text of its lines.
#include "app/status/status.h"

#include <cinttypes>
#include <cstdio>

namespace Orvik {
namespace VARN {

namespace {

const char *connectionText(StatusReport::Connection state) {
    switch (state) {
        case StatusReport::Connection::Connecting:
            return "connecting";
        case StatusReport::Connection::Connected:
            return "connected";
        case StatusReport::Connection::Waiting:
            return "waiting to reconnect";
    }
    return "";
}

}  // namespace

StatusReport::StatusReport(Clock clock, SteadyClock steady)
    : clock(clock), steady(steady), lastReport(steady()) {}

// An empty tally returns before the map is touched, so flushing a route that passed nothing on
// does not list its stream; known does that.
void StatusReport::add(const std::string &streamID, const Tally &tally) {
    if (tally.records == 0) return;
    Tally &stream = streams[streamID];
    stream.records += tally.records;
    // Records without an end time still count, but the stream keeps the end it had.
    if (tally.lastEnd.valid()) stream.lastEnd = tally.lastEnd;
    recordsSinceReport += tally.records;
}

void StatusReport::known(const std::string &streamID) { streams.try_emplace(streamID); }

void StatusReport::setConnection(Connection state) {
    // Only the step into Connected counts: Connected, Waiting, Connecting, Connected makes
    // connections 2, which report gives as 1 reconnect. Repeating Connected adds nothing.
    if (state == Connection::Connected && connection != Connection::Connected) ++connections;
    connection = state;
}

std::vector<std::string> StatusReport::report() {
    std::vector<std::string> lines;
    // Read once, so that all latencies in one report refer to the same moment.
    const Time now = clock();
    char text[400];
    for (const auto &entry : streams) {
        const Tally &stream = entry.second;
        if (stream.lastEnd.valid())
            snprintf(text, sizeof(text), "status: %s %" PRIu64 " records, last ends %s, latency %.3f s",
                     entry.first.c_str(), stream.records, stream.lastEnd.iso().c_str(),
                     double(now - stream.lastEnd));
        else
            snprintf(text, sizeof(text), "status: %s %" PRIu64 " records", entry.first.c_str(),
                     stream.records);
        lines.push_back(text);
    }
    const double at = steady();
    // 50 records in 20 s give 2.5 records/s; an interval of zero gives 0.0 instead of a division
    // by zero.
    const double seconds = at - lastReport;
    snprintf(text, sizeof(text), "status: %s, %" PRIu64 " reconnects, %.1f records/s",
             connectionText(connection), connections > 0 ? connections - 1 : 0,
             seconds > 0 ? double(recordsSinceReport) / seconds : 0.0);
    lines.push_back(text);
    // The reading used for the rate also starts the next interval, so no time is lost between
    // reports. The streams' own totals are not reset.
    lastReport = at;
    recordsSinceReport = 0;
    return lines;
}

}  // namespace VARN
}  // namespace Orvik
