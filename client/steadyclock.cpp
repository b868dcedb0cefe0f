// The steady clock, read from CLOCK_MONOTONIC.
#include "client/steadyclock.h"

#include <time.h>

namespace Orvik {
namespace VARN {

double monotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace VARN
}  // namespace Orvik
