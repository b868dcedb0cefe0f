// What every record of a data packet shares: the sample and packet kinds, the outcome of a read, the
// 16-byte RAW header with its two time rules, and the abstract record that each payload kind implements.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "client/datetime.h"
#include "client/roombuffer.h"

namespace Orvik {
namespace VARN {

/// Type of the samples. Any value not listed here counts as unknown wherever a type is examined.
enum DataType : int32_t {
    UNKWN = 0,
    DOUBLE = 1,
    FLOAT = 2,
    INT64 = 100,
    INT32 = 101,
    INT16 = 102,
    INT8 = 103,
};

/// Kind of a packet and of the record class that decodes it. Value 4 is never produced.
enum PacketType : int32_t {
    NONE = 0,
    RAW = 1,
    MSEED = 2,
    OTHER = 3,
    META = 5,
    FIXEDRAW = 6,
};

/// Outcome of reading a record; only ReadComplete counts as success for the packet loop.
enum ReadResult : int32_t {
    ReadFailed = 0,
    ReadComplete = 1,
    /// Fewer samples than available were kept because of the byte limit.
    ReadClipped = 2,
    /// The record ends at or before the start of the requested window.
    ReadBeforeWindow = 3,
    /// The record starts at or after the end of the requested window.
    ReadAfterWindow = 4,
};

/// Bytes per sample of `type`; 0 for an unknown type.
int dataTypeSize(DataType type);

/// sampleSpan where samples * denominator * 1000000 exceeds 64 bits: formed in 128.
TimeSpan wideSampleSpan(int64_t samples, int64_t numerator, int64_t denominator);

/// The sample-span rule in microseconds, truncated toward zero: false when samples * denominator *
/// 1000000 exceeds 64 bits (wideSampleSpan takes those); 0 when either part is 0 or negative.
inline bool sampleSpanMicroseconds(int64_t samples, int64_t numerator, int64_t denominator, int64_t &micros) {
    if (numerator <= 0 || denominator <= 0) {
        micros = 0;
        return true;
    }
    // One truncated quotient gives both seconds and microseconds. The product fits 64 bits for every
    // record of the usual rates; inline, since every record's end is counted with it.
    int64_t product;
    if (__builtin_mul_overflow(samples, denominator, &product) ||
        __builtin_mul_overflow(product, int64_t(1000000), &product))
        return false;
    micros = product / numerator;
    return true;
}

/// Duration of `samples` samples at `numerator` / `denominator` Hz (the sample-span rule), truncated
/// toward zero to the microsecond. Exact for every count a record holds and every rate of 32-bit
/// parts, such as the 1/86400 Hz of a SEED factor -288 and multiplier -300; a zero span when either
/// part is 0 or negative (no usable rate).
inline TimeSpan sampleSpan(int64_t samples, int64_t numerator, int64_t denominator) {
    int64_t micros;
    if (!sampleSpanMicroseconds(samples, numerator, denominator, micros))
        return wideSampleSpan(samples, numerator, denominator);
    return TimeSpan::fromMicroseconds(micros);
}

class DataRecord {
public:
    /// The first sample's time broken down in UTC.
    struct SamplingTime {
        int16_t year = 0;
        /// Day of the year counted from 0 (1 January is 0).
        uint16_t yday = 0;
        uint8_t hour = 0;
        uint8_t minute = 0;
        uint8_t second = 0;
        int32_t usec = 0;
    };

    /// Metadata of RAW and FIXEDRAW payloads; the sampling frequency is numerator / denominator Hz,
    /// unusable when either part is 0.
    struct Header {
        DataType dataType = UNKWN;
        SamplingTime samplingTime;
        uint16_t samplingFrequencyNumerator = 0;
        uint16_t samplingFrequencyDenominator = 0;

        /// Reads the 16-byte little-endian binary form. True when the final field arrived whole; fields
        /// whose read came up short keep whatever bytes were copied.
        bool get(std::streambuf &buf);
        /// Writes the 16-byte binary form; true when the final field was written whole.
        bool put(std::streambuf &buf) const;
        /// Sets samplingTime from `t`; type and frequency are untouched.
        void setSamplingTime(const Time &t);
        /// Same data type and sampling frequency; the sampling time is not compared.
        bool compatible(const Header &other) const;
        /// True when data type or sampling frequency differ; the sampling time is not compared.
        bool operator!=(const Header &other) const;

        /// samplingTime as a Time (sampling-time conversion).
        Time samplingTimeAsTime() const;
        /// True when both parts of the sampling frequency are non-zero.
        bool hasSamplingFrequency() const;
        /// sampleSpan at this header's 16-bit frequency; a zero span when the frequency is unusable.
        TimeSpan sampleSpan(int64_t samples) const;
    };

    /// The record's bytes, with BufferRoom bytes of room in front of them for a writer's header.
    typedef RoomBuffer Buffer;

    DataRecord() = default;
    virtual ~DataRecord();
    DataRecord(const DataRecord &) = default;
    DataRecord &operator=(const DataRecord &) = default;

    /// Constant text naming the record's format, such as "MSEED" or "RAW/INT32".
    virtual const char *formatName() const = 0;
    /// Reads from `buf` only what is needed to know the metadata of a record of `size` bytes; problems
    /// are reported in log lines only.
    virtual void readMetaData(std::streambuf &buf, int size, Header &header, Time &startTime,
                              Time &endTime) = 0;
    /// Size in bytes of the record's data; what `withHeader` adds is the kind's.
    virtual size_t dataSize(bool withHeader) const = 0;
    /// Reads a record of `size` bytes. A null `start` or `end` leaves that side of the window open;
    /// `maxBytes` > 0 limits the sample bytes kept where the kind applies it.
    virtual ReadResult get(std::streambuf &buf, int size, const Time &start, const Time &end,
                           int maxBytes) = 0;
    virtual const Header &header() const = 0;
    /// Time of the first sample.
    virtual Time startTime() const = 0;
    /// Time just after the last sample.
    virtual Time endTime() const = 0;
    virtual PacketType packetType() const = 0;
    /// The record's bytes; access only, the record keeps ownership.
    virtual Buffer &buffer();
    /// The same buffer as buffer().
    virtual Buffer &data();
    const Buffer &data() const { return bytes; }

protected:
    Buffer bytes;
};

}  // namespace VARN
}  // namespace Orvik
