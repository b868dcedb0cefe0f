// Says a condition that can repeat per record or per packet once per subject (a stream, a request ID,
// the server), then counts it: at most one line per subject and condition every ten minutes with the
// repeats since the line before, the totals at exit, and the counts in the status.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/datetime.h"
#include "client/log.h"
#include "client/steadyclock.h"

namespace Orvik {
namespace VARN {

/// The conditions that can come with every record or packet; each is counted per subject.
enum class Condition {
    FutureEndTime,          ///< a record ends further ahead of the clock than the threshold allows
    UnsupportedRawType,     ///< RAW samples of a type other than INT32, not passed on
    UnsupportedPacketType,  ///< a stream announced in a packet type other than MSEED and RAW
    UnreadableRecord,       ///< a record that did not arrive whole or could not be decoded
    MissingRawTime,         ///< a RAW payload too short for its start time
    InvalidRecordSize,      ///< a miniSEED record of a length that cannot be split into 512 bytes
    OverclaimingRecord,     ///< a record header that claims more samples than the record holds
    RejectedHeader,         ///< a miniSEED record whose header is rejected, so that it has no times
    UnannouncedRequestID,   ///< a data packet under a request ID that the session did not announce
    SkippedPayload,         ///< bytes of a packet that its handler left unread
    RecordWarning,          ///< a warning of the client library while a record of the stream is read
    RawInDump,              ///< a RAW packet in dump mode, which writes miniSEED only
    ConnectFailed,          ///< the server could not be connected (TLS included), retried every 5 s
    HandshakeFailed,        ///< the server's answer to the request block did not come whole
    RepeatedRecord,         ///< a record passed on before the stream was asked for again, held back
    FarBehindRecord,        ///< a record ends too far before its stream's state to move it
    ForeignCodes,           ///< a record whose own codes name another stream than the one it came on
};

constexpr int ConditionCount = int(Condition::ForeignCodes) + 1;

/// The printf-formatted text, for lines that are put together before they are said.
std::string formatLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

class ConditionLog {
public:
    /// The current time (UTC) that the lines give; Time::GMT outside tests.
    typedef Time (*Clock)();
    /// Seconds on a steady clock, which spaces the lines of repeats; monotonicSeconds outside tests.
    typedef double (*SteadyClock)();

    /// Seconds between two lines of one subject and condition.
    static constexpr double RepeatInterval = 600;

    /// The clocks stay in use for the object's life.
    explicit ConditionLog(Clock clock = Time::GMT, SteadyClock steady = monotonicSeconds);

    /// Counts `condition` for `subject`. Its first time, the line formatted from `format` goes to
    /// `writer` (a writer such as LogWarning for a line at every verbosity, or a slot of LogHandler;
    /// null counts without a line); a later time formats nothing, and writes the repeats' line once
    /// RepeatInterval has passed since the pair's line before. True for the first time only, so that
    /// a caller may add lines of its own to the first.
    bool say(Condition condition, const std::string &subject, LogCallback writer, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    /// The same with the format's arguments as a list, which is read only when the line is written.
    bool sayList(Condition condition, const std::string &subject, LogCallback writer, const char *format,
                 va_list args) __attribute__((format(printf, 5, 0)));
    /// One line of a group that sayChanged says together.
    struct Line {
        LogCallback writer;  ///< null: not said
        std::string text;
    };
    /// Counts `condition` for `subject` as say does, but says `lines` whenever they differ from the
    /// pair's lines said before (its repeats first), so that a lasting condition is said when it
    /// starts and when it changes. The repeats' line goes to the first writer that is set. True when
    /// the lines were said.
    bool sayChanged(Condition condition, const std::string &subject, const std::vector<Line> &lines);
    /// Ends `condition` for `subject`: its repeats not yet said are said, and its next time is said
    /// as a start. Nothing when it never came.
    void end(Condition condition, const std::string &subject);
    /// Writes the repeats' line of every pair whose interval has passed; no clock is read while no
    /// repeat waits to be said.
    void tick();
    /// Writes one line per pair that came more than once: how often in all, since its first time
    /// (for the exit).
    void sayTotals();
    /// One status line per pair counted, by condition, then subject.
    std::vector<std::string> statusLines() const;
    /// How often `condition` came for `subject`; 0 when never.
    uint64_t count(Condition condition, const std::string &subject) const;

private:
    struct Entry {
        LogCallback writer = nullptr;
        uint64_t count = 0;
        uint64_t unsaid = 0;  ///< repeats since the pair's last line
        Time first;           ///< of the first time
        Time saidAt;          ///< of the pair's last line
        double saidSteady = 0;
        std::string said;  ///< sayChanged's lines, joined; empty once ended
    };
    using Table = std::map<std::string, Entry>;

    void sayRepeats(Condition condition, const std::string &subject, Entry &entry, double now);
    /// Counts a time of a pair said before; its repeats' line when the interval has passed.
    void repeat(Condition condition, const std::string &subject, Entry &entry);
    /// Counts a time that is said, from which the pair's interval starts.
    void start(Entry &entry, LogCallback writer);

    Clock clock;
    SteadyClock steady;
    Table tables[ConditionCount];
    /// Pairs with repeats not yet said; tick reads no clock while it is 0.
    uint64_t pending = 0;
    /// Steady seconds from which tick may find a pair due; before it there is none.
    double nextDue = 0;
};

}  // namespace VARN
}  // namespace Orvik
