// A miniSEED start time (BTime: year, day of the year, time of day, ten-thousandths of a second) as
// microseconds since 1970, by the calendar's arithmetic: what libmseed's ms_btime2hptime gives.
#pragma once

#include <libmseed.h>

#include <cstdint>

namespace Orvik {
namespace VARN {

/// Microseconds from 1970-01-01 00:00:00 UTC to `time`, its fields taken as they stand: a day beyond
/// the year's last counts on into the next year, day 0 is the last of the year before, and a second
/// of 60 is the first of the next minute. Defined for every value of the fields.
int64_t btimeMicroseconds(const BTime &time);

}  // namespace VARN
}  // namespace Orvik
