// Reading miniSEED records: fixed header and blockette walk of our own, or libmseed for setData; and
// the array stream buffer through which a record reads its own bytes again.
#include "client/mseedpacket.h"

#include <endian.h>
#include <libmseed.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/bulkread.h"
#include "client/libmseedlog.h"
#include "client/log.h"
#include "client/mseedcapacity.h"
#include "client/mseedunpack.h"
#include "client/seedrate.h"
#include "client/seedtime.h"

namespace Orvik {
namespace VARN {

arraybuf::arraybuf(char *data, size_t size) {
    setg(data, data, data + size);
    setp(data, data + size);
}

std::streamsize arraybuf::xsgetn(char *dest, std::streamsize n) {
    std::streamsize count = std::min<std::streamsize>(n, egptr() - gptr());
    if (count <= 0) return 0;
    std::memcpy(dest, gptr(), static_cast<size_t>(count));
    setg(eback(), gptr() + count, egptr());
    return count;
}

arraybuf::pos_type arraybuf::seekoff(off_type off, std::ios_base::seekdir way,
                                     std::ios_base::openmode which) {
    const pos_type refused(off_type(-1));
    if ((which & std::ios_base::in) != std::ios_base::in) return refused;
    const off_type size = egptr() - eback();
    off_type base;
    if (way == std::ios_base::beg)
        base = 0;
    else if (way == std::ios_base::cur)
        base = gptr() - eback();
    else if (way == std::ios_base::end)
        base = size;
    else
        return refused;
    // Compared before adding, so that no offset can overflow the sum.
    if (off < -base || off > size - base) return refused;
    setg(eback(), eback() + base + off, egptr());
    return pos_type(base + off);
}

arraybuf::pos_type arraybuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    const pos_type refused(off_type(-1));
    const off_type target = pos;
    if ((which & std::ios_base::in) == std::ios_base::in) {
        if (target < 0 || target > egptr() - eback()) return refused;
        setg(eback(), eback() + target, egptr());
    }
    if ((which & std::ios_base::out) == std::ios_base::out) {
        if (target < 0 || target > epptr() - pbase()) return refused;
        setp(pbase(), epptr());
        for (off_type left = target; left > 0;) {
            int step = static_cast<int>(std::min<off_type>(left, INT_MAX));
            pbump(step);
            left -= step;
        }
    }
    return pos;
}

namespace {

constexpr int FixedHeaderSize = 48;
constexpr int BlocketteHeadSize = 6;
constexpr int MinRecordSize = 128;
constexpr int MaxRecordSize = 1048576;

// Debug line prefixed with the record's cleaned stream codes; nothing is built while debug is off.
__attribute__((format(printf, 2, 3))) void debugWithCodes(const fsdh_s &fixed, const char *format, ...) {
    LogCallback log = LogHandler[LL_DEBUG];
    if (!log) return;
    char net[3], sta[6], loc[3], cha[4];
    ms_strncpclean(net, fixed.network, 2);
    ms_strncpclean(sta, fixed.station, 5);
    ms_strncpclean(loc, fixed.location, 2);
    ms_strncpclean(cha, fixed.channel, 3);
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log("[%s.%s.%s.%s] %s", net, sta, loc, cha, text);
}

// Each of the six bytes a digit, a blank or a zero, all six at once: every such byte lies below 0x80,
// and then one of three sums without carries between the bytes sets its top bit. The two bytes above
// the six are zeros, which pass.
bool validSequenceNumber(const char *sequence) {
    constexpr uint64_t Ones = 0x0101010101010101, Tops = 0x8080808080808080;
    uint64_t bytes = 0;
    std::memcpy(&bytes, sequence, 6);
    if ((bytes & Tops) != 0) return false;
    const uint64_t digits = (bytes + 0x50 * Ones) & ~(bytes + 0x46 * Ones);  // from '0' and up to '9'
    const uint64_t zeros = ~(bytes + 0x7f * Ones);
    const uint64_t blanks = ~((bytes ^ 0x20 * Ones) + 0x7f * Ones);
    return ((digits | zeros | blanks) & Tops) == Tops;
}

bool validFixedHeader(const fsdh_s &fixed) {
    if (!validSequenceNumber(fixed.sequence_number)) return false;
    if (!MS_ISDATAINDICATOR(fixed.dataquality)) return false;
    if (fixed.reserved != ' ' && fixed.reserved != '\0') return false;
    return fixed.start_time.hour <= 23 && fixed.start_time.min <= 59 && fixed.start_time.sec <= 60;
}

// A record is little-endian when its year and day read sensibly that way.
bool littleEndianRecord(const fsdh_s &fixed) {
    uint16_t year = le16toh(fixed.start_time.year);
    uint16_t day = le16toh(fixed.start_time.day);
    return year >= 1900 && year <= 2100 && day >= 1 && day <= 366;
}

void swapFixedHeader(fsdh_s &fixed) {
    ms_gswap2(&fixed.start_time.year);
    ms_gswap2(&fixed.start_time.day);
    ms_gswap2(&fixed.start_time.fract);
    ms_gswap2(&fixed.numsamples);
    ms_gswap2(&fixed.samprate_fact);
    ms_gswap2(&fixed.samprate_mult);
    ms_gswap2(&fixed.data_offset);
    ms_gswap2(&fixed.blockette_offset);
    ms_gswap4(&fixed.time_correct);
}

// Data type of the decoded samples of a SEED encoding format; `current` for codes without one. A
// table, since every record asks.
DataType encodingDataType(uint8_t encoding, DataType current) {
    static constexpr DataType types[33] = {
        INT8,  INT16, UNKWN, INT32, FLOAT, DOUBLE, UNKWN, UNKWN, UNKWN, UNKWN, INT32,
        INT32, FLOAT, FLOAT, FLOAT, UNKWN, INT32,  UNKWN, UNKWN, UNKWN, UNKWN, UNKWN,
        UNKWN, UNKWN, UNKWN, UNKWN, UNKWN, UNKWN,  UNKWN, UNKWN, INT32, UNKWN, INT32,
    };
    const DataType type = encoding < 33 ? types[encoding] : UNKWN;
    return type == UNKWN ? current : type;
}

// What the blockette walk found beside the header's data type and start time.
struct Chain {
    /// Blockette 1000's encoding; Steim-1 for a record without one (libmseed decodes it so).
    int encoding = DE_STEIM1;
    /// Blockette 1000's word order and record length exponent, its bytes 5 and 6.
    uint8_t wordOrder = 0;
    uint8_t lengthExponent = 0;
    /// Blockette 1001's timing quality; -1 without one.
    int timingQuality = -1;
    /// Blockette 100's actual sample rate in Hz; 0 without one.
    double actualRate = 0;
    int blockettes1000 = 0;
    int blockettes1001 = 0;
    /// A blockette of another type was walked.
    bool otherBlockettes = false;
    /// The walk ended at a next offset of 0 without a message.
    bool ended = false;
};

// Blockettes 1000 and 1001 are 8 bytes long in SEED (what ms_blktlen gives for them); the
// others go by libmseed's table.
uint16_t blocketteLength(uint16_t type, const char *head, bool swap) {
    if (type == 1000 || type == 1001) return 8;
    return ms_blktlen(type, head, swap);
}

// Applies blockettes 100 (actual sample rate), 1000 (data type) and 1001 (microseconds added to
// `start`) of the chain that begins at `offset` of a record of `size` bytes, of which `available`
// are at `record`.
void walkBlockettes(const char *record, size_t available, int size, const fsdh_s &fixed, int offset,
                    bool swap, DataRecord::Header &header, int64_t &start, Chain &chain) {
    for (;;) {
        if (size_t(offset) + BlocketteHeadSize > available) {
            debugWithCodes(fixed, "read metadata: failed to read blockette header");
            return;
        }
        const char *head = record + offset;
        uint16_t type, next;
        std::memcpy(&type, head, 2);
        std::memcpy(&next, head + 2, 2);
        if (swap) {
            ms_gswap2(&type);
            ms_gswap2(&next);
        }
        uint16_t length = blocketteLength(type, head, swap);
        if (length == 0) {
            debugWithCodes(fixed, "read metadata: unknown blockette length for type %d", type);
            return;
        }
        int blocketteEnd = offset + length;
        if (blocketteEnd > size) {
            debugWithCodes(fixed, "read metadata: blockette %d extends beyond record size, truncated?", type);
            return;
        }
        if (type == 1000) {
            chain.encoding = static_cast<uint8_t>(head[4]);
            chain.wordOrder = static_cast<uint8_t>(head[5]);
            chain.lengthExponent = size_t(offset) + 6 < available ? static_cast<uint8_t>(head[6]) : 0;
            ++chain.blockettes1000;
            header.dataType = encodingDataType(static_cast<uint8_t>(chain.encoding), header.dataType);
        } else if (type == 1001) {
            chain.timingQuality = static_cast<int8_t>(head[4]);
            ++chain.blockettes1001;
            start += static_cast<int8_t>(head[5]);
        } else {
            chain.otherBlockettes = true;
            if (type == 100) {
                // The rate is a 32-bit float in bytes 4 to 7, within the blockette's 12 bytes.
                if (size_t(offset) + 8 > available) {
                    debugWithCodes(fixed, "read metadata: failed to read blockette header");
                    return;
                }
                char rate[4];
                std::memcpy(rate, head + 4, 4);
                if (swap) ms_gswap4(rate);
                float value;
                std::memcpy(&value, rate, sizeof(value));
                chain.actualRate = value;
            }
        }

        if (next == 0) {
            chain.ended = true;
            return;
        }
        if (next < blocketteEnd) {
            debugWithCodes(
                fixed,
                "read metadata: offset to next blockette (%d) is within current blockette ending at "
                "byte %d",
                next, blocketteEnd);
            return;
        }
        if (next > size) {
            debugWithCodes(
                fixed, "read metadata: offset to next blockette (%d) from type %d is beyond record length",
                next, type);
            return;
        }
        if (next == size) return;
        offset = next;
    }
}

// The header keeps the frequency in its 16-bit fields, truncated.
void storeRate(const SeedRate &rate, DataRecord::Header &header) {
    header.samplingFrequencyNumerator = static_cast<uint16_t>(rate.numerator);
    header.samplingFrequencyDenominator = static_cast<uint16_t>(rate.denominator);
}

// The record length whose frames our decoder takes; every other goes to libmseed.
constexpr int SteimRecordSize = 512;
constexpr int SteimLengthExponent = 9;

// libmseed reads a record's byte orders and encoding otherwise when its environment says so.
bool libmseedReadsAsFound() {
    static const bool plain = !std::getenv("UNPACK_HEADER_BYTEORDER") &&
                              !std::getenv("UNPACK_DATA_BYTEORDER") && !std::getenv("UNPACK_DATA_FORMAT") &&
                              !std::getenv("UNPACK_DATA_FORMAT_FALLBACK");
    return plain;
}

}  // namespace

MSEEDDataRecord::MSEEDDataRecord() { silenceLibmseedLog(); }

ReadResult MSEEDDataRecord::get(std::streambuf &buf, int size, const Time &start, const Time &end, int) {
    if (size <= 0) {
        VARN_WARNING("get: invalid size of record: %d", size);
        return ReadFailed;
    }
    size_t got = bulkRead(buf, bytes, static_cast<size_t>(size));
    if (got < static_cast<size_t>(size)) {
        VARN_WARNING("get: input buffer underflow: only %d/%d bytes read", static_cast<int>(got), size);
        return ReadFailed;
    }
    // The sampling time's breakdown waits until someone asks for the header.
    breakdownDue = readFrom(bytes.data(), got, size, recordHeader, recordStart, recordEnd);

    if (end.valid() && end <= recordStart) return ReadAfterWindow;
    if (start.valid() && start >= recordEnd) return ReadBeforeWindow;
    return ReadComplete;
}

const DataRecord::Header &MSEEDDataRecord::header() const {
    if (breakdownDue) {
        recordHeader.setSamplingTime(recordStart);
        breakdownDue = false;
    }
    return recordHeader;
}

void MSEEDDataRecord::readMetaData(std::streambuf &buf, int size, DataRecord::Header &header, Time &startTime,
                                   Time &endTime) {
    // Only a size that the reading will take is read.
    std::vector<char> record;
    if (size >= MinRecordSize && size <= MaxRecordSize) bulkRead(buf, record, size_t(size));
    if (readFrom(record.data(), record.size(), size, header, startTime, endTime))
        header.setSamplingTime(startTime);
}

bool MSEEDDataRecord::readFrom(const char *record, size_t available, int size, DataRecord::Header &header,
                               Time &startTime, Time &endTime) {
    samplesHeld = true;
    steimFound = false;
    if (size <= 0) {
        VARN_WARNING("read metadata: invalid size of record: %d", size);
        return false;
    }
    if (size < MinRecordSize || size > MaxRecordSize) {
        VARN_WARNING("read metadata: invalid MSEED record size: %d", size);
        return false;
    }
    if (available < size_t(FixedHeaderSize)) {
        VARN_WARNING("read metadata: input buffer underflow: only %d/%d bytes read",
                     static_cast<int>(available), FixedHeaderSize);
        return false;
    }
    fsdh_s fixed;
    std::memcpy(&fixed, record, FixedHeaderSize);
    if (!validFixedHeader(fixed)) {
        VARN_WARNING("read metadata: invalid MSEED header");
        return false;
    }
    bool swap = littleEndianRecord(fixed) == (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    if (swap) swapFixedHeader(fixed);

    header.dataType = UNKWN;
    int64_t t = btimeMicroseconds(fixed.start_time);
    // libmseed's error value, which the first instant of 1902 gives as well.
    if (t == HPTERROR) {
        debugWithCodes(fixed, "read metadata: invalid start time");
        return false;
    }
    // Activity flag 0x02: the correction is already contained in the start time.
    if (fixed.time_correct != 0 && (fixed.act_flags & 0x02) == 0) t += 100 * int64_t(fixed.time_correct);

    // An offset of 0 is a record without blockettes (old data, no blockette 1000): its times and
    // length are those of the fixed header and the packet.
    Chain chain;
    if (fixed.blockette_offset != 0) {
        if (fixed.blockette_offset < FixedHeaderSize) {
            debugWithCodes(fixed, "read metadata: blockette offset points into header");
            return false;
        }
        if (fixed.blockette_offset < size)
            walkBlockettes(record, available, size, fixed, fixed.blockette_offset, swap, header, t, chain);
    }

    startTime = Time(TimeSpan::fromMicroseconds(t));
    endTime = startTime;
    // Blockette 100's rate times the samples where the record has one, as libmseed times them.
    const SeedRate rate(fixed.samprate_fact, fixed.samprate_mult, chain.actualRate);
    storeRate(rate, header);
    if (fixed.numsamples != 0) {
        // Counted in microseconds where span and sum fit 64 bits, as for every usual rate: the same
        // time as the sum of the two spans, whose normal form is that of their microseconds.
        int64_t span, end;
        if (rate.spanMicroseconds(fixed.numsamples, span) && !__builtin_add_overflow(t, span, &end))
            endTime = Time(TimeSpan::fromMicroseconds(end));
        else
            endTime = startTime + rate.span(fixed.numsamples);
    }
    const int64_t capacity = sampleCapacity(chain.encoding, int64_t(size) - fixed.data_offset);
    samplesHeld = capacity < 0 || fixed.numsamples <= capacity;

    // The frames of a record whose header libmseed reads as we did.
    const uint16_t year = fixed.start_time.year, day = fixed.start_time.day;
    steimFound = size == SteimRecordSize && available == size_t(size) && chain.ended &&
                 !chain.otherBlockettes && chain.blockettes1000 == 1 && chain.blockettes1001 <= 1 &&
                 (chain.encoding == DE_STEIM1 || chain.encoding == DE_STEIM2) &&
                 chain.lengthExponent == SteimLengthExponent && fixed.numsamples > 0 &&
                 MS_ISVALIDYEARDAY(year, day) && libmseedReadsAsFound();
    if (steimFound)
        steim = SteimFrames{chain.encoding == DE_STEIM2 ? Steim::Two : Steim::One,
                            int8_t(chain.wordOrder) > 0,
                            fixed.data_offset,
                            fixed.numsamples,
                            chain.timingQuality,
                            fixed.time_correct};
    return true;
}

void MSEEDDataRecord::setData(const void *data, size_t size) {
    const char *begin = static_cast<const char *>(data);
    bytes.assign(begin, begin + size);
    unpackHeader(bytes.data(), bytes.size());
}

void MSEEDDataRecord::unpackHeader(char *data, size_t size) {
    // libmseed reads a whole fixed header before it looks at the length it is given: a shorter
    // record (an empty one has no bytes at all) is refused here, as libmseed refuses it by length.
    if (size < size_t(MINRECLEN) || size > size_t(MAXRECLEN)) {
        VARN_WARNING("read metadata: read error: %d", MS_OUTOFRANGE);
        return;
    }
    MSRecord *parsed = nullptr;
    int result = unpackRecord(data, size, &parsed, false);
    if (result != MS_NOERROR) {
        VARN_WARNING("read metadata: read error: %d", result);
        if (parsed) msr_free(&parsed);
        return;
    }
    recordStart = Time(TimeSpan::fromMicroseconds(msr_starttime(parsed)));
    recordEnd = recordStart;
    if (parsed->samprate > 0 && parsed->samplecnt > 0) {
        // The smallest rate a factor and a multiplier can give makes a span of millions of years,
        // beyond 64 bits of microseconds: it is held at the largest span there is.
        const double micros = parsed->samplecnt / parsed->samprate * 1000000.0 + 0.5;
        const int64_t span = micros < 9223372036854775807.0 ? static_cast<int64_t>(micros) : INT64_MAX;
        recordEnd += TimeSpan::fromMicroseconds(span);
    }
    recordHeader.setSamplingTime(recordStart);
    breakdownDue = false;
    storeRate(SeedRate(parsed->fsdh->samprate_fact, parsed->fsdh->samprate_mult), recordHeader);
    switch (parsed->sampletype) {
        case 'd':
            recordHeader.dataType = DOUBLE;
            break;
        case 'f':
            recordHeader.dataType = FLOAT;
            break;
        case 'i':
            recordHeader.dataType = INT32;
            break;
        case 'a':
            recordHeader.dataType = INT8;
            break;
        default:
            recordHeader.dataType = UNKWN;
            break;
    }
    msr_free(&parsed);
}

}  // namespace VARN
}  // namespace Orvik
