// SEED sample rate factor and multiplier as a fraction, and blockette 100's actual rate beside it.
#include "client/seedrate.h"

#include <cmath>

#include "client/packet.h"

namespace Orvik {
namespace VARN {

namespace {

constexpr double LeastActualRate = 1e-6;

}  // namespace

SeedRate::SeedRate(int16_t factor, int16_t multiplier, double actualRate) {
    if (factor > 0)
        numerator = factor;
    else
        denominator = -int64_t(factor);
    if (multiplier > 0)
        numerator *= multiplier;
    else
        denominator *= -int64_t(multiplier);
    // Written so that a rate that is no number fails the test too.
    if (actualRate > LeastActualRate && std::isfinite(actualRate)) actual = actualRate;
}

TimeSpan SeedRate::span(int64_t samples) const {
    if (actual == 0) return sampleSpan(samples, numerator, denominator);
    const int64_t micros = std::llround(double(samples) * 1000000.0 / actual);
    return TimeSpan(static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000));
}

bool SeedRate::samplesOnTenthMilliseconds() const {
    if (actual != 0) {
        const double tenths = 10000.0 / actual;
        return tenths == std::floor(tenths);
    }
    if (numerator <= 0 || denominator <= 0) return true;
    // The period is denominator / numerator seconds, 10000 * denominator / numerator tenths of a
    // millisecond.
    return denominator * 10000 % numerator == 0;
}

}  // namespace VARN
}  // namespace Orvik
