// SEED sample rate factor and multiplier as a fraction, and blockette 100's actual rate beside it.
#include "client/seedrate.h"

#include <cmath>

namespace Orvik {
namespace VARN {

int64_t SeedRate::actualMicroseconds(int64_t samples) const {
    return std::llround(double(samples) * 1000000.0 / actual);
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
