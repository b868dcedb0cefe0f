// The journal file's text: read line by line into the state table, and written back from it with the
// lines that the table does not hold (damage, comments, states not followed) as they stood, so that
// nothing an operator or an earlier run put in the file is lost by a write.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/journal/deliveryledger.h"
#include "client/datetime.h"

namespace Orvik {
namespace VARN {

/// Stream ID to the end time of the last record passed on; sorted byte-wise, entries never removed.
using StateTable = std::map<std::string, Time>;

/// True when `endTime` lies further ahead of `now` than `threshold`: too far to be a state.
bool beyondThreshold(const Time &endTime, const Time &now, const TimeSpan &threshold);

class JournalText {
public:
    /// The longest line read, in bytes without the '\n'; the writer never writes a longer one.
    static constexpr size_t MaxLineBytes = 4096;

    enum class ReadStatus {
        Read,     ///< the file was read (a character device gives no lines)
        Missing,  ///< there is no file (or no folder) at the path: nothing to read yet
        Refused,  ///< a file is there that cannot be read whole; it must be left as it is
    };

    /// Reads the file at `path` into `states`, each reported once here: a line "ID TIME" (any white
    /// space around and between) is a state, a later line of the same stream replacing an earlier
    /// one, with a three-part ID read in its four-part form; a state before 1970 is warned about and
    /// taken; one that lies further ahead of `now` than `threshold`, or holds a wildcard, is warned
    /// about and not taken; any other line that is not blank is warned about with its number. Every
    /// line not taken is kept for the writes. Refused when the file cannot be opened or read, or holds
    /// a line longer than MaxLineBytes; `states` may then hold part of the file.
    ReadStatus read(const std::string &path, StateTable &states, const Time &now, const TimeSpan &threshold);

    /// Writes the kept lines that are no state first, in the file's order, then, in table order, each
    /// state that `rollback` leaves claimed, or the kept line of a stream that has no claimed state. A
    /// stream ID that the file cannot hold (white space, wildcards, too long) is left out, with a
    /// warning when `report`. The lines go through `out`'s buffer, flushed once at the end: a write
    /// per buffer, not per line.
    void write(const StateTable &states, const DeliveryLedger::Rollback &rollback, FILE *out,
               bool report) const;

private:
    /// Takes the line `line` of the file at `path` into `states`, or keeps it.
    void take(const std::string &path, size_t number, const std::string &line, StateTable &states,
              const Time &now, const TimeSpan &threshold);

    /// Lines that are no state, in the file's order.
    std::vector<std::string> foreign;
    /// Lines of states not taken (beyond the threshold), by stream ID.
    std::map<std::string, std::string> held;
};

}  // namespace VARN
}  // namespace Orvik
