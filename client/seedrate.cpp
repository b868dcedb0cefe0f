// SEED sample rate factor and multiplier as a fraction.
#include "client/seedrate.h"

namespace Orvik {
namespace VARN {

SeedRate::SeedRate(int16_t factor, int16_t multiplier) {
    if (factor > 0)
        numerator = factor;
    else
        denominator = -int64_t(factor);
    if (multiplier > 0)
        numerator *= multiplier;
    else
        denominator *= -int64_t(multiplier);
}

bool SeedRate::samplesOnTenthMilliseconds() const {
    if (numerator <= 0 || denominator <= 0) return true;
    // The period is denominator / numerator seconds, 10000 * denominator / numerator tenths of a
    // millisecond.
    return denominator * 10000 % numerator == 0;
}

}  // namespace VARN
}  // namespace Orvik
