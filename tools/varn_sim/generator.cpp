#include "tools/varn_sim/generator.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// Floored division: sample times before 1970 must still round toward the earlier instant.
__int128 floorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

int64_t sampleValue(int64_t base, int64_t k) {
    int64_t m = k % 1000;
    if (m < 0) m += 1000;
    return base + m - 500;
}

int64_t sampleBase(const std::string &streamID) {
    int64_t sum = 0;
    for (unsigned char c : streamID) sum += c;
    return sum;
}

int64_t sampleTime(const Rate &rate, int64_t k) {
    return static_cast<int64_t>(
        floorDiv(static_cast<__int128>(k) * rate.denominator * 1000000, rate.numerator));
}

int64_t firstSampleAt(const Rate &rate, int64_t us) {
    // ceil(us * num / (den * 1e6)) as -floor(-x)
    __int128 den = static_cast<__int128>(rate.denominator) * 1000000;
    return static_cast<int64_t>(-floorDiv(-static_cast<__int128>(us) * rate.numerator, den));
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
