// The 16-byte RAW header, its time rules and the record base.
#include "client/packet.h"

#include "client/byteorder.h"
#include "client/sampletypes.h"

namespace Orvik {
namespace VARN {

// Callers test for 0 before they divide by the result, as RawDataRecord::getData and readMetaData
// do.
int dataTypeSize(DataType type) {
    const SampleType *entry = findSampleType(type);
    return entry ? entry->size : 0;
}

// The inline sampleSpan comes here only after its 64-bit product overflowed, so both rate parts
// are positive by then; a direct caller must pass a non-zero numerator.
TimeSpan wideSampleSpan(int64_t samples, int64_t numerator, int64_t denominator) {
    // It reaches 2^82 for a count of 2^31 at a denominator of 2^31; the division costs a library call.
    const __int128 micros = __int128(samples) * denominator * 1000000 / numerator;
    // Quotient and remainder both truncate toward zero and share a sign: -1500000 µs becomes -1 s
    // and -500000 µs.
    return TimeSpan(static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000));
}

namespace {

// Fields are read over their own little-endian image, so that a short read leaves whatever bytes
// arrived on top of the field's previous value.
template <typename Field>
std::streamsize getField(std::streambuf &buf, Field &field) {
    constexpr int Size = int(sizeof(Field));
    unsigned char bytes[Size];
    storeLittleEndian(uint64_t(field), Size, bytes);
    const std::streamsize got = buf.sgetn(reinterpret_cast<char *>(bytes), Size);
    field = Field(loadLittleEndian(bytes, Size));
    return got;
}

template <typename Field>
std::streamsize putField(std::streambuf &buf, Field field) {
    constexpr int Size = int(sizeof(Field));
    unsigned char bytes[Size];
    storeLittleEndian(uint64_t(field), Size, bytes);
    return buf.sputn(reinterpret_cast<const char *>(bytes), Size);
}

}  // namespace

// The order of the reads is the wire layout, 1 + 2 + 2 + 1 + 1 + 1 + 4 + 2 + 2 = 16 bytes. Only
// the last count is checked, because a stream that ended earlier cannot deliver the last field
// whole.
bool DataRecord::Header::get(std::streambuf &buf) {
    // Starts at 0, so an empty stream gives UNKWN rather than the previous type.
    int8_t type = 0;
    buf.sgetn(reinterpret_cast<char *>(&type), 1);
    dataType = static_cast<DataType>(type);
    getField(buf, samplingTime.year);
    getField(buf, samplingTime.yday);
    getField(buf, samplingTime.hour);
    getField(buf, samplingTime.minute);
    getField(buf, samplingTime.second);
    getField(buf, samplingTime.usec);
    getField(buf, samplingFrequencyNumerator);
    return getField(buf, samplingFrequencyDenominator) == 2;
}

bool DataRecord::Header::put(std::streambuf &buf) const {
    // The cast makes putField write one byte; the enum itself is 32 bits wide and would shift
    // every later field by three.
    putField(buf, static_cast<uint8_t>(dataType));
    putField(buf, samplingTime.year);
    putField(buf, samplingTime.yday);
    putField(buf, samplingTime.hour);
    putField(buf, samplingTime.minute);
    putField(buf, samplingTime.second);
    putField(buf, samplingTime.usec);
    putField(buf, samplingFrequencyNumerator);
    return putField(buf, samplingFrequencyDenominator) == 2;
}

// A year outside 16 bits wraps (40000 becomes -25536), which is why RawDataRecord::getData keeps
// its own start time only for years 0 to 9999.
void DataRecord::Header::setSamplingTime(const Time &t) {
    int year = 0, yday = 0, hour = 0, minute = 0, second = 0, usec = 0;
    t.get2(&year, &yday, &hour, &minute, &second, &usec);
    samplingTime.year = static_cast<int16_t>(year);
    samplingTime.yday = static_cast<uint16_t>(yday);
    samplingTime.hour = static_cast<uint8_t>(hour);
    samplingTime.minute = static_cast<uint8_t>(minute);
    samplingTime.second = static_cast<uint8_t>(second);
    samplingTime.usec = usec;
}

// The parts are compared, not their ratio: 100/1 and 200/2 do not match.
bool DataRecord::Header::compatible(const Header &other) const {
    return dataType == other.dataType && samplingFrequencyNumerator == other.samplingFrequencyNumerator &&
           samplingFrequencyDenominator == other.samplingFrequencyDenominator;
}

bool DataRecord::Header::operator!=(const Header &other) const { return !compatible(other); }

// Counting days from 1 January leaves leap years to the time arithmetic: yday 59 is 29 February in
// a leap year, else 1 March.
Time DataRecord::Header::samplingTimeAsTime() const {
    Time t;
    t.set(samplingTime.year, 1, 1, samplingTime.hour, samplingTime.minute, samplingTime.second,
          samplingTime.usec);
    // 64-bit product: a yday read from the wire can be up to 65535, which overflows 32 bits.
    return t + TimeSpan(static_cast<long>(samplingTime.yday) * 86400L, 0L);
}

bool DataRecord::Header::hasSamplingFrequency() const {
    return samplingFrequencyNumerator != 0 && samplingFrequencyDenominator != 0;
}

// The qualified name is needed, since this member hides the free function. 500 samples at 100/1 Hz
// give 5 s.
TimeSpan DataRecord::Header::sampleSpan(int64_t samples) const {
    return Orvik::VARN::sampleSpan(samples, samplingFrequencyNumerator, samplingFrequencyDenominator);
}

DataRecord::~DataRecord() {}

DataRecord::Buffer &DataRecord::buffer() { return bytes; }

DataRecord::Buffer &DataRecord::data() { return bytes; }

}  // namespace VARN
}  // namespace Orvik
