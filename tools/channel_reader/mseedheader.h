// The fixed header of a miniSEED record as far as channel_reader shows it: stream codes, start time
// and sample count, read from the bytes without trusting any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvik {
namespace VARN {

struct MSEEDHeader {
    std::string network, station, location, channel;  ///< trailing blanks removed
    int64_t startSeconds;                             ///< since 1970-01-01 00:00:00 UTC
    int32_t startUsec;                                ///< 0..999900, the header's resolution is 100 us
    int sampleCount;
};

/// Reads the fixed header of a record of `size` bytes, in either byte order. False when the bytes
/// are no miniSEED fixed header (too short, no quality indicator, no plausible start time).
bool readMSEEDHeader(const unsigned char *record, size_t size, MSEEDHeader &header);

}  // namespace VARN
}  // namespace Orvik
