// The simulator's deterministic samples and the arithmetic of sample indices and times, so that a
// stream re-requested from any time carries the same samples at the same instants.
#pragma once

#include <cstdint>
#include <string>

namespace Orvik {
namespace VARN {
namespace Sim {

/// A sampling frequency of numerator / denominator Hz; both positive.
struct Rate {
    int numerator = 0;
    int denominator = 1;
};

/// Sample k of a stream is sample value B + (k mod 1000) - 500, where B is the sum of the bytes of the
/// stream ID (as unsigned chars) and k the absolute sample index: the sample at k x denominator /
/// numerator seconds after 1970-01-01 UTC. The modulo is floored, so it is 0..999 also for k < 0.
int64_t sampleValue(int64_t base, int64_t k);

/// B of sampleValue for a stream ID.
int64_t sampleBase(const std::string &streamID);

/// Time of sample k in microseconds since 1970, rounded down to the microsecond.
int64_t sampleTime(const Rate &rate, int64_t k);

/// Index of the first sample at or after `us` microseconds since 1970.
int64_t firstSampleAt(const Rate &rate, int64_t us);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
