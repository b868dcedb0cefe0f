// The status that an operator asks for with SIGUSR1: per stream the records passed on in this run
// and the end of the last one, then the connection's state, its reconnections and the record rate.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/datetime.h"
#include "client/steadyclock.h"

namespace Orvik {
namespace VARN {

class StatusReport {
public:
    /// The current time (UTC), from which latencies are taken; Time::GMT outside tests.
    typedef Time (*Clock)();
    /// Seconds on a steady clock, from which the rate is taken; monotonicSeconds outside tests.
    typedef double (*SteadyClock)();

    enum class Connection {
        Connecting,  ///< connecting, sending the request block, awaiting its answer, or retrying these
        Connected,   ///< a session delivers packets
        Waiting,     ///< the 5 seconds after a lost connection
    };

    /// The rate of the first report counts from here.
    explicit StatusReport(Clock clock = Time::GMT, SteadyClock steady = monotonicSeconds);

    /// Records of one stream passed on: how many, and the end of the last one that had an end time.
    struct Tally {
        uint64_t records = 0;
        Time lastEnd;  ///< null until a record with an end time came

        /// One record more; a valid `end` becomes the last end.
        void count(const Time &end) {
            ++records;
            if (end.valid()) lastEnd = end;
        }
    };

    /// Adds `tally`, records of `streamID` passed on since its last tally, to the stream's: the
    /// records add up, a valid last end replaces the stream's. A tally of no records changes nothing.
    /// Whoever forwards records keeps a tally per stream and adds it before a report, so that a record
    /// costs no search here; a search (and a stream's first tally, an allocation) per added tally.
    void add(const std::string &streamID, const Tally &tally);
    /// Lists `streamID` from now on, with no record if it has none.
    void known(const std::string &streamID);
    /// Each change to Connected after the first counts as a reconnection.
    void setConnection(Connection state);

    /// The status lines, without line ends: one per stream in stream ID order, then the connection's;
    /// the rate is that since the last report (or construction), which this report ends.
    std::vector<std::string> report();

private:
    using Table = std::map<std::string, Tally>;

    Clock clock;
    SteadyClock steady;
    Table streams;
    Connection connection = Connection::Connecting;
    uint64_t connections = 0;
    uint64_t recordsSinceReport = 0;
    double lastReport;  ///< steady seconds
};

}  // namespace VARN
}  // namespace Orvik
