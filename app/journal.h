// The journal: the end time of the last record passed on per stream, read at start-up to resume the
// streams, noted after every forwarded record and written back whole at shut-down.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/datetime.h"

namespace Orvik {
namespace VARN {

/// Stream ID to the end time of the last record passed on; sorted byte-wise, entries never removed.
using StateTable = std::map<std::string, Time>;

/// A state table's entries by request ID (0 to 65535), so that consecutive records of one stream find
/// their entry without a search. An ID's remembered entry is used only while its stream ID is the one
/// asked for, so an ID that passed to another stream costs one search again; the table never drops
/// an entry, so none dangles.
class StateIndex {
public:
    /// Not owned; must outlive the index.
    explicit StateIndex(StateTable &states) : states(states) {}

    /// The table's time for `streamID`, added (null) when missing; an `id` outside 0 to 65535 is
    /// looked up without the index.
    Time &entry(int id, const std::string &streamID);
    /// Slots taken so far: at most 65536, whatever the IDs asked for.
    size_t slots() const { return byID.size(); }

private:
    StateTable &states;
    std::vector<StateTable::value_type *> byID;
};

class Journal {
public:
    /// The current time; Time::GMT outside tests.
    typedef Time (*Clock)();

    /// Nothing is owned: the table, the path (empty: no journal file) and the threshold (how far
    /// ahead of the clock an end time may lie to be noted) are read at each use and must outlive
    /// the journal.
    Journal(StateTable &states, const std::string &path, const TimeSpan &threshold, Clock clock = Time::GMT);

    /// Reads the journal file into the table: white-space separated (stream ID, end time) pairs, a
    /// later pair replacing an earlier one and a pair whose time does not parse dropped. False, with
    /// the error reported, when the file cannot be opened; the table then stays as it was.
    bool read();
    /// Calls `request(streamID, end time)` for every state, in table order, that `covered` accepts.
    void resume(const std::function<bool(const std::string &)> &covered,
                const std::function<void(const std::string &, const Time &)> &request) const;
    /// Notes `endTime` as the state of `streamID` unless it lies more than the threshold ahead of the
    /// clock (then warns and keeps the previous state). True when noted.
    bool note(const std::string &streamID, const Time &endTime);
    /// The same for the stream of request ID `id`, found through the request-ID index.
    bool note(int id, const std::string &streamID, const Time &endTime);
    /// Writes the table to the journal file, replacing it whole, or to standard output when there is
    /// no journal file or it cannot be written.
    void write() const;

private:
    bool withinThreshold(const std::string &streamID, const Time &endTime) const;

    StateTable &states;
    const std::string &path;
    const TimeSpan &threshold;
    Clock clock;
    StateIndex index;
};

}  // namespace VARN
}  // namespace Orvik
