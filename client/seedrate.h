// The sampling frequency of a miniSEED header: its sample rate factor and multiplier as a fraction in
// full, so that rates such as one sample a day are not cut to the header's 16 bits, and blockette
// 100's actual rate, which times the samples wherever a record carries it.
#pragma once

#include <cmath>
#include <cstdint>

#include "client/datetime.h"
#include "client/packet.h"

namespace Orvik {
namespace VARN {

/// numerator / denominator Hz; both positive for a usable rate.
struct SeedRate {
    /// The least actual rate that counts as one.
    static constexpr double LeastActualRate = 1e-6;

    int64_t numerator = 1;
    int64_t denominator = 1;
    /// Blockette 100's actual rate in Hz; 0 when the record has none or it is no usable rate.
    double actual = 0;

    /// A positive factor is samples per second, a negative one seconds per sample; a positive
    /// multiplier multiplies the rate, a negative one divides it. A factor of -288 and a multiplier
    /// of -300 give 1/86400 Hz. A factor or multiplier of 0 leaves a part 0: no usable rate.
    /// `actual` is blockette 100's rate, 0 for none; one that is no number or not above a millionth
    /// of a hertz (a span of 65535 samples beyond two thousand years) counts as none.
    SeedRate(int16_t factor, int16_t multiplier, double actual = 0) {
        if (factor > 0)
            numerator = factor;
        else
            denominator = -int64_t(factor);
        if (multiplier > 0)
            numerator *= multiplier;
        else
            denominator *= -int64_t(multiplier);
        // Written so that a rate that is no number fails the test too.
        if (actual > LeastActualRate && std::isfinite(actual)) this->actual = actual;
    }

    /// From the first sample to just after sample `samples - 1`: at the actual rate rounded to the
    /// microsecond, as libmseed times a record with blockette 100; else the fraction's span
    /// truncated to the microsecond (sampleSpan), zero for no usable rate.
    TimeSpan span(int64_t samples) const {
        int64_t micros;
        if (!spanMicroseconds(samples, micros)) return wideSampleSpan(samples, numerator, denominator);
        return TimeSpan::fromMicroseconds(micros);
    }
    /// span in microseconds; false when the fraction's span exceeds 64 bits of them (span forms it in
    /// 128).
    bool spanMicroseconds(int64_t samples, int64_t &micros) const {
        if (actual != 0) {
            micros = actualMicroseconds(samples);
            return true;
        }
        return sampleSpanMicroseconds(samples, numerator, denominator, micros);
    }

    /// True when every sample lies a whole number of 100 µs after the first, the resolution of a
    /// start time without blockette 1001: the period is such a number, or there is no usable rate
    /// (every sample then has the first one's time).
    bool samplesOnTenthMilliseconds() const;

private:
    /// span at blockette 100's actual rate, in microseconds.
    int64_t actualMicroseconds(int64_t samples) const;
};

}  // namespace VARN
}  // namespace Orvik
