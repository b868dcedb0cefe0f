// The 16-byte RAW header, its time rules and the record base.
#include "client/packet.h"

#include <endian.h>

namespace Orvik {
namespace VARN {

int dataTypeSize(DataType type) {
    switch (type) {
        case DOUBLE:
        case INT64:
            return 8;
        case FLOAT:
        case INT32:
            return 4;
        case INT16:
            return 2;
        case INT8:
            return 1;
        default:
            return 0;
    }
}

namespace {

// Fields are read into their own storage and converted from little-endian afterwards, so that a short
// read leaves whatever bytes arrived.
std::streamsize getField(std::streambuf &buf, uint8_t &field) {
    return buf.sgetn(reinterpret_cast<char *>(&field), 1);
}

std::streamsize getField(std::streambuf &buf, uint16_t &field) {
    std::streamsize got = buf.sgetn(reinterpret_cast<char *>(&field), 2);
    field = le16toh(field);
    return got;
}

std::streamsize getField(std::streambuf &buf, int16_t &field) {
    return getField(buf, reinterpret_cast<uint16_t &>(field));
}

std::streamsize getField(std::streambuf &buf, int32_t &field) {
    std::streamsize got = buf.sgetn(reinterpret_cast<char *>(&field), 4);
    field = static_cast<int32_t>(le32toh(static_cast<uint32_t>(field)));
    return got;
}

std::streamsize putField(std::streambuf &buf, uint8_t field) {
    return buf.sputn(reinterpret_cast<const char *>(&field), 1);
}

std::streamsize putField(std::streambuf &buf, uint16_t field) {
    field = htole16(field);
    return buf.sputn(reinterpret_cast<const char *>(&field), 2);
}

std::streamsize putField(std::streambuf &buf, int16_t field) {
    return putField(buf, static_cast<uint16_t>(field));
}

std::streamsize putField(std::streambuf &buf, int32_t field) {
    uint32_t wire = htole32(static_cast<uint32_t>(field));
    return buf.sputn(reinterpret_cast<const char *>(&wire), 4);
}

}  // namespace

bool DataRecord::Header::get(std::streambuf &buf) {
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

bool DataRecord::Header::compatible(const Header &other) const {
    return dataType == other.dataType && samplingFrequencyNumerator == other.samplingFrequencyNumerator &&
           samplingFrequencyDenominator == other.samplingFrequencyDenominator;
}

bool DataRecord::Header::operator!=(const Header &other) const { return !compatible(other); }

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

TimeSpan DataRecord::Header::sampleSpan(int64_t samples) const {
    if (!hasSamplingFrequency()) return TimeSpan();
    // samples * den * 1000000 / num overflows 64 bits for counts a packet size can announce, so the
    // seconds and the microseconds of the same truncated quotient are formed separately.
    int64_t periods = samples * samplingFrequencyDenominator;
    int64_t seconds = periods / samplingFrequencyNumerator;
    int64_t usec = periods % samplingFrequencyNumerator * 1000000 / samplingFrequencyNumerator;
    return TimeSpan(static_cast<long>(seconds), static_cast<long>(usec));
}

DataRecord::~DataRecord() {}

DataRecord::Buffer &DataRecord::buffer() { return bytes; }

DataRecord::Buffer &DataRecord::data() { return bytes; }

}  // namespace VARN
}  // namespace Orvik
