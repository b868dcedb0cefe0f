// Records of RAW and FIXEDRAW packets: typed samples kept in wire order, with the header that gives
// their type, first sample time and sampling frequency; reading can cut them to a window and a byte limit.
#pragma once

#include <cstddef>
#include <streambuf>

#include "client/datetime.h"
#include "client/packet.h"

namespace Orvik {
namespace VARN {

class RawDataRecord : public DataRecord {
public:
    RawDataRecord() = default;

    /// Header and start time from `h`.
    void setHeader(const DataRecord::Header &h);
    void setDataType(DataType t);
    /// Start time and the header's sampling time from `t`.
    void setStartTime(const Time &t);
    /// The header keeps both parts truncated to 16 bits; times are computed from them in full.
    void setSamplingFrequency(int numerator, int denominator);
    /// Takes a copy of `size` sample bytes.
    void setBuffer(const void *data, size_t size);

    /// Reads `size` bytes of samples whose header was set beforehand (negative counts as 0). A record
    /// wholly outside the window is not read and its bytes stay in `buf`; otherwise samples before
    /// `start`, after `end` and beyond `maxBytes` (applied only with a window) are skipped in `buf`.
    /// ReadFailed for an unknown data type, no samples left or a short read.
    ReadResult getData(std::streambuf &buf, int size, const Time &start, const Time &end, int maxBytes);

    /// Record names by the data type: "RAW/INT32", ..., "RAW/UNKWN".
    const char *formatName() const override;
    /// Reads the 16-byte header that precedes `size` - 16 sample bytes; the samples stay in `buf`.
    void readMetaData(std::streambuf &buf, int size, DataRecord::Header &header, Time &startTime,
                      Time &endTime) override;
    /// Sample bytes held, plus the 16 header bytes when `withHeader`.
    size_t dataSize(bool withHeader) const override;
    /// Reads a 16-byte header followed by `size` - 16 sample bytes, then as getData.
    ReadResult get(std::streambuf &buf, int size, const Time &start, const Time &end, int maxBytes) override;
    /// The sampling time in it is broken down at the first call after setStartTime.
    const DataRecord::Header &header() const override;
    /// The header's data type, without the sampling time's breakdown.
    DataType dataType() const { return recordHeader.dataType; }
    /// The header's sampleSpan, at its 16-bit frequency, without the sampling time's breakdown.
    TimeSpan sampleSpan(int64_t samples) const { return recordHeader.sampleSpan(samples); }
    Time startTime() const override { return recordStart; }
    /// After a setter, recomputed from the samples held; equal to the start time without a usable
    /// sampling frequency or data type.
    Time endTime() const override;
    PacketType packetType() const override { return RAW; }

protected:
    /// True when both parts of the sampling frequency in full are positive.
    bool hasSamplingFrequency() const;
    /// Duration of `samples` samples at the sampling frequency in full.
    TimeSpan span(int64_t samples) const;
    /// Format name of the current data type, with the prefix "FIXEDRAW/" when `fixed`, else "RAW/".
    const char *typedName(bool fixed) const;

private:
    /// Its sampling time is that of recordStart while breakdownDue is set.
    mutable DataRecord::Header recordHeader;
    mutable bool breakdownDue = false;
    /// Copy of the header taken by every setter and before samples are read; names the format.
    DataRecord::Header currentHeader;
    /// The sampling frequency as set, not truncated: numerator / denominator Hz.
    int64_t frequencyNumerator = 0;
    int64_t frequencyDenominator = 0;
    /// Sample bytes held.
    size_t recordDataSize = 0;
    Time recordStart;
    mutable Time recordEnd;
    /// Set by the setters; endTime() then recomputes the end from the buffer.
    mutable bool dirty = false;
};

/// FIXEDRAW packets: the self-describing layout, read whole whatever window is asked for.
class FixedRawDataRecord : public RawDataRecord {
public:
    const char *formatName() const override;
    /// Reads header and samples, ignoring the window and therefore the byte limit.
    ReadResult get(std::streambuf &buf, int size, const Time &start, const Time &end, int maxBytes) override;
    PacketType packetType() const override { return FIXEDRAW; }
};

}  // namespace VARN
}  // namespace Orvik
