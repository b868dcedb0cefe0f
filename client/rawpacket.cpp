// Reading RAW and FIXEDRAW records.
#include "client/rawpacket.h"

#include <algorithm>
#include <cstring>

#include "client/log.h"
#include "client/riff.h"
#include "client/sampletypes.h"

namespace Orvik {
namespace VARN {

namespace {

// 128 bits: the span of a record at a 32-bit denominator reaches 2^62 seconds.
__int128 microseconds(const TimeSpan &span) {
    return __int128(span.seconds()) * 1000000 + span.microseconds();
}

// Samples stay in wire order; only the element width matters to the chunk reader.
bool readSamples(int elementSize, DataRecord::Buffer &target, std::streambuf &buf, int size, int32_t skip,
                 int32_t count) {
    switch (elementSize) {
        case 8:
            return RIFF::VectorChunk<8, false, DataRecord::Buffer>(target, skip, count).get(buf, size);
        case 4:
            return RIFF::VectorChunk<4, false, DataRecord::Buffer>(target, skip, count).get(buf, size);
        case 2:
            return RIFF::VectorChunk<2, false, DataRecord::Buffer>(target, skip, count).get(buf, size);
        default:
            return RIFF::VectorChunk<1, false, DataRecord::Buffer>(target, skip, count).get(buf, size);
    }
}

// The seconds of 0000-01-01T00:00:00 and 9999-12-31T23:59:59 UTC, the years that the journal takes:
// a start time among them comes back unchanged from its breakdown into the header's sampling time,
// whose year is a 16-bit field.
constexpr long FirstExactSecond = -62167219200L;
constexpr long LastExactSecond = 253402300799L;

}  // namespace

void RawDataRecord::setHeader(const DataRecord::Header &h) {
    breakdownDue = false;
    recordHeader = h;
    currentHeader = h;
    frequencyNumerator = h.samplingFrequencyNumerator;
    frequencyDenominator = h.samplingFrequencyDenominator;
    recordStart = h.samplingTimeAsTime();
    dirty = true;
}

void RawDataRecord::setDataType(DataType t) {
    recordHeader.dataType = t;
    currentHeader = recordHeader;
    dirty = true;
}

void RawDataRecord::setStartTime(const Time &t) {
    // The header's sampling time is broken down from it when someone asks for the header; the copy in
    // currentHeader serves for the data type alone.
    breakdownDue = true;
    currentHeader = recordHeader;
    recordStart = t;
    dirty = true;
}

const DataRecord::Header &RawDataRecord::header() const {
    if (breakdownDue) {
        recordHeader.setSamplingTime(recordStart);
        breakdownDue = false;
    }
    return recordHeader;
}

void RawDataRecord::setSamplingFrequency(int numerator, int denominator) {
    recordHeader.samplingFrequencyNumerator = static_cast<uint16_t>(numerator);
    recordHeader.samplingFrequencyDenominator = static_cast<uint16_t>(denominator);
    frequencyNumerator = numerator;
    frequencyDenominator = denominator;
    currentHeader = recordHeader;
    dirty = true;
}

void RawDataRecord::setBuffer(const void *data, size_t size) {
    const char *begin = static_cast<const char *>(data);
    bytes.assign(begin, begin + size);
    recordDataSize = size;
    dirty = true;
}

ReadResult RawDataRecord::getData(std::streambuf &buf, int size, const Time &start, const Time &end,
                                  int maxBytes) {
    int elementSize = dataTypeSize(recordHeader.dataType);
    if (elementSize == 0) {
        VARN_WARNING("unknown data type: %d", int(recordHeader.dataType));
        return ReadFailed;
    }
    // A packet shorter than its time prefix leaves a negative size: no samples.
    size = std::max(size, 0);
    int64_t count = size / elementSize;
    const int64_t num = frequencyNumerator;
    const int64_t den = frequencyDenominator;

    // The sampling-time conversion of the header, which gives a start time set within those years
    // back as it was.
    if (!breakdownDue || recordStart.seconds() < FirstExactSecond || recordStart.seconds() > LastExactSecond)
        recordStart = header().samplingTimeAsTime();
    // Without a usable frequency the span is zero.
    const Time countedEnd = recordStart + span(count);
    recordEnd = hasSamplingFrequency() ? countedEnd : Time();

    int64_t skip = 0;
    ReadResult result = ReadComplete;
    const bool windowed = (start.valid() || end.valid()) && recordEnd.valid();
    if (windowed) {
        if (end.valid() && end <= recordStart) return ReadAfterWindow;
        if (start.valid() && start >= recordEnd) return ReadBeforeWindow;

        if (start.valid() && recordStart < start) {
            // A partly covered sample counts as a whole one: it is skipped.
            // 128 bits: a window start far from the record's times the rate overflows 64 bits, and
            // more than the record holds means none of it is left.
            const __int128 periods = microseconds(start - recordStart) * num / den;
            skip = int64_t(std::min<__int128>(std::max<__int128>((periods + 999999) / 1000000, 0), count));
            count -= skip;
            VARN_DEBUG("Triming packet start: added offset of %d samples", int(skip));
            recordStart += span(skip);
            recordHeader.setSamplingTime(recordStart);
        }
        if (maxBytes > 0) {
            int64_t limit = maxBytes / elementSize;
            if (limit < count) {
                VARN_DEBUG("Clip %d available samples to %d", int(count), int(limit));
                recordEnd -= span(count - limit);
                count = limit;
                result = ReadClipped;
            }
        }
        if (end.valid() && end < recordEnd) {
            // A partly covered sample is kept.
            // In 128 bits as at the start. A window whose start lies after its end must not leave a
            // negative count, which the chunk reader would take as "all".
            const __int128 dropped = microseconds(recordEnd - end) * num / den / 1000000;
            count = int64_t(std::max<__int128>(count - dropped, 0));
            recordEnd = recordStart + span(count);
            VARN_DEBUG("Triming packet end: added offset of %d samples", int(dropped));
        }
    }
    if (count == 0) return ReadFailed;

    currentHeader = recordHeader;
    if (!readSamples(elementSize, bytes, buf, size, int32_t(skip), int32_t(count))) return ReadFailed;
    recordDataSize = bytes.size();
    if (dirty && !windowed) {
        // The end that endTime() would count from the samples held, all of those announced.
        recordEnd = countedEnd;
        dirty = false;
    }
    return result;
}

ReadResult RawDataRecord::get(std::streambuf &buf, int size, const Time &start, const Time &end,
                              int maxBytes) {
    if (size - 16 < 0) return ReadFailed;
    breakdownDue = false;
    if (!recordHeader.get(buf)) {
        VARN_WARNING("invalid raw header");
        return ReadFailed;
    }
    frequencyNumerator = recordHeader.samplingFrequencyNumerator;
    frequencyDenominator = recordHeader.samplingFrequencyDenominator;
    return getData(buf, size - 16, start, end, maxBytes);
}

void RawDataRecord::readMetaData(std::streambuf &buf, int size, DataRecord::Header &header, Time &startTime,
                                 Time &endTime) {
    if (!header.get(buf)) return;
    currentHeader.dataType = header.dataType;
    int elementSize = dataTypeSize(header.dataType);
    if (elementSize == 0) {
        VARN_WARNING("unknown data type: %d", int(header.dataType));
        return;
    }
    startTime = header.samplingTimeAsTime();
    endTime = startTime + header.sampleSpan(std::max(size - 16, 0) / elementSize);
}

bool RawDataRecord::hasSamplingFrequency() const {
    return frequencyNumerator > 0 && frequencyDenominator > 0;
}

TimeSpan RawDataRecord::span(int64_t samples) const {
    return Orvik::VARN::sampleSpan(samples, frequencyNumerator, frequencyDenominator);
}

const char *RawDataRecord::typedName(bool fixed) const {
    if (const SampleType *entry = findSampleType(currentHeader.dataType))
        return fixed ? entry->fixedRawFormat : entry->rawFormat;
    return fixed ? "FIXEDRAW/UNKWN" : "RAW/UNKWN";
}

const char *RawDataRecord::formatName() const { return typedName(false); }

size_t RawDataRecord::dataSize(bool withHeader) const { return recordDataSize + (withHeader ? 16 : 0); }

Time RawDataRecord::endTime() const {
    if (dirty) {
        int elementSize = dataTypeSize(recordHeader.dataType);
        int64_t count = elementSize ? int64_t(bytes.size() / elementSize) : 0;
        recordEnd = recordStart + span(count);
        dirty = false;
    }
    return recordEnd;
}

const char *FixedRawDataRecord::formatName() const { return typedName(true); }

ReadResult FixedRawDataRecord::get(std::streambuf &buf, int size, const Time &, const Time &, int maxBytes) {
    return RawDataRecord::get(buf, size, Time(), Time(), maxBytes);
}

}  // namespace VARN
}  // namespace Orvik
