// What the simulator serves: streams that announce themselves and hand out their data records for a
// requested window, whether generated, replayed from a file (in its order) or encoded in advance.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace Orvik {
namespace VARN {
namespace Sim {

/// An open end of a window, in microseconds since 1970.
constexpr int64_t OpenEnd = std::numeric_limits<int64_t>::max();

/// One data packet's payload with the time span it covers.
struct Record {
    int64_t start = 0;  ///< first sample, microseconds since 1970
    int64_t end = 0;    ///< just after the last sample, microseconds since 1970
    std::string payload;
};

/// Records of one stream from a window: in time order, or a replayed file's order.
class Cursor {
public:
    virtual ~Cursor() = default;
    /// The next record, or null when the window or the data has ended. The record stays valid until
    /// the next call or the cursor's destruction.
    virtual const Record *next() = 0;
};

class Stream {
public:
    virtual ~Stream() = default;
    virtual const std::string &streamID() const = 0;
    /// The fields of the announcement after ID and SID: "SFREQ:100/1, UOM:M/S, FMT:MSEED".
    virtual std::string description() const = 0;
    /// True when the stream holds a fixed set of records, so that every window has an end and its
    /// records are there to be sent at once, whatever their times.
    virtual bool finite() const = 0;
    /// Records that cover [start, end) microseconds; `start` of 0 asks for the oldest data held, which
    /// for a generated stream is `begin`.
    virtual std::unique_ptr<Cursor> open(int64_t start, int64_t end, int64_t begin) const = 0;
};

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
