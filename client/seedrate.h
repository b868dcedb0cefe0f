// The sampling frequency that a miniSEED header's sample rate factor and multiplier express, as a
// fraction in full, so that rates such as one sample a day are not cut to the header's 16 bits.
#pragma once

#include <cstdint>

namespace Orvik {
namespace VARN {

/// numerator / denominator Hz; both positive for a usable rate.
struct SeedRate {
    int64_t numerator = 1;
    int64_t denominator = 1;

    /// A positive factor is samples per second, a negative one seconds per sample; a positive
    /// multiplier multiplies the rate, a negative one divides it. A factor of -288 and a multiplier
    /// of -300 give 1/86400 Hz. A factor or multiplier of 0 leaves a part 0: no usable rate.
    SeedRate(int16_t factor, int16_t multiplier);

    /// True when every sample lies a whole number of 100 µs after the first, the resolution of a
    /// start time without blockette 1001: the period is such a number, or there is no usable rate
    /// (every sample then has the first one's time).
    bool samplesOnTenthMilliseconds() const;
};

}  // namespace VARN
}  // namespace Orvik
