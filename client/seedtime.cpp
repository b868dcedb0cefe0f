// The BTime conversion through the civil calendar's count of days.
#include "client/seedtime.h"

#include "client/civiltime.h"

namespace Orvik {
namespace VARN {

int64_t btimeMicroseconds(const BTime &time) {
    // The day of the year counts on from 1 January, beyond the year's end too.
    const int64_t days = civilDaysBeforeYear(time.year) + time.day - 1;
    return ((days * 24 + time.hour) * 3600 + time.min * 60 + time.sec) * 1000000 + int64_t(time.fract) * 100;
}

}  // namespace VARN
}  // namespace Orvik
