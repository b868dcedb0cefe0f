// The libmseed_*.mseed reference files of tests/data, written by libmseed's own packer, cut into their
// records and decoded by libmseed: what tests compare our reading, splitting and forwarding against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

/// One record as libmseed decodes it.
struct DecodedRecord {
    std::string bytes;
    std::string network, station, location, channel;  ///< without padding
    char quality = 0;
    int64_t start = 0;      ///< corrected time of the first sample, microseconds since 1970
    double rate = 0;        ///< samples per second (blockette 100's where it has one); 0 without a rate
    double actualRate = 0;  ///< blockette 100's rate; 0 without that blockette
    int16_t factor = 0, multiplier = 0;
    int timeCorrection = 0;  ///< units of 0.0001 s
    int activityFlags = 0;
    int timingQuality = -1;  ///< blockette 1001's; -1 without one
    int encoding = -1;       ///< blockette 1000's; -1 without one
    int sequence = 0;
    char type = 0;               ///< 'i', 'f', 'd' or 'a'
    std::vector<double> values;  ///< the samples (character codes for text), each exact

    /// Time of sample `i`, to the nearest microsecond.
    int64_t sampleTime(int64_t i) const;
    /// Time just after the last sample.
    int64_t end() const { return sampleTime(int64_t(values.size())); }
};

/// The names of the reference files, sorted.
std::vector<std::string> referenceFiles();

/// libmseed's decoding of the `size` bytes at `bytes`; fails the current test (returning what it
/// has) when libmseed cannot decode them.
DecodedRecord decodeRecord(const char *bytes, size_t size);

/// The records of reference file `name` in file order, at the lengths libmseed finds (a last record
/// without blockette 1000 runs to the end of the file).
std::vector<DecodedRecord> readReference(const std::string &name);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
