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

    /// Counts a record of `streamID`, which arrived under request ID `id`, as passed on; a valid `end`
    /// becomes the stream's last end time. The ID finds the stream's entry without a search while it
    /// stays with that stream. Allocates only for a stream's first record (and an ID's first use).
    void forwarded(int id, const std::string &streamID, const Time &end);
    /// Lists `streamID` from now on, with no record if it has none.
    void known(const std::string &streamID);
    /// Each change to Connected after the first counts as a reconnection.
    void setConnection(Connection state);

    /// The status lines, without line ends: one per stream in stream ID order, then the connection's;
    /// the rate is that since the last report (or construction), which this report ends.
    std::vector<std::string> report();

private:
    struct Stream {
        uint64_t records = 0;
        Time lastEnd;  ///< null until a record with an end time came
    };
    using Table = std::map<std::string, Stream>;

    Clock clock;
    SteadyClock steady;
    Table streams;
    /// Entries of `streams` by request ID (0 to 65535), each used only while its key is the stream
    /// asked for; entries are never removed, so none dangles.
    std::vector<Table::value_type *> byID;
    Connection connection = Connection::Connecting;
    uint64_t connections = 0;
    uint64_t recordsSinceReport = 0;
    double lastReport;  ///< steady seconds
};

}  // namespace VARN
}  // namespace Orvik
