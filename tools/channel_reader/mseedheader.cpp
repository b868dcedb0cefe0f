// miniSEED fixed header fields: offsets and the byte order guess follow the SEED fixed data header.
#include "tools/channel_reader/mseedheader.h"

#include <ctime>

namespace Orvik {
namespace VARN {

namespace {

constexpr size_t FixedHeaderSize = 48;

uint16_t read16(const unsigned char *bytes, bool bigEndian) {
    return bigEndian ? uint16_t(bytes[0] << 8 | bytes[1]) : uint16_t(bytes[1] << 8 | bytes[0]);
}

std::string code(const unsigned char *bytes, size_t length) {
    std::string text(reinterpret_cast<const char *>(bytes), length);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool plausibleDate(const unsigned char *btime, bool bigEndian) {
    const unsigned year = read16(btime, bigEndian), day = read16(btime + 2, bigEndian);
    return year >= 1900 && year <= 2100 && day >= 1 && day <= 366;
}

}  // namespace

bool readMSEEDHeader(const unsigned char *record, size_t size, MSEEDHeader &header) {
    if (size < FixedHeaderSize) return false;
    const char quality = char(record[6]);
    if (quality != 'D' && quality != 'R' && quality != 'Q' && quality != 'M') return false;

    // The start time's year and day tell the byte order, as no field of the fixed header names it.
    const unsigned char *btime = record + 20;
    bool bigEndian = true;
    if (!plausibleDate(btime, true)) {
        if (!plausibleDate(btime, false)) return false;
        bigEndian = false;
    }
    const unsigned hour = btime[4], minute = btime[5], second = btime[6];
    const unsigned fraction = read16(btime + 8, bigEndian);  // 0.0001 s
    if (hour > 23 || minute > 59 || second > 60 || fraction > 9999) return false;

    struct tm date = {};
    date.tm_year = read16(btime, bigEndian) - 1900;
    date.tm_mday = read16(btime + 2, bigEndian);  // day of year: timegm carries it into the months
    header.startSeconds = int64_t(timegm(&date)) + hour * 3600 + minute * 60 + second;
    header.startUsec = int32_t(fraction * 100);
    header.station = code(record + 8, 5);
    header.location = code(record + 13, 2);
    header.channel = code(record + 15, 3);
    header.network = code(record + 18, 2);
    header.sampleCount = read16(record + 30, bigEndian);
    return true;
}

}  // namespace VARN
}  // namespace Orvik
