// UTC calendar fields and seconds since 1970, one from the other, by arithmetic alone: what gmtime_r
// and timegm give, without the lock and the time zone conversions that they take on every call.
#pragma once

#include <ctime>

namespace Orvik {
namespace VARN {

/// Seconds either side of 1970 within which civilTime answers: about 100,000 years.
constexpr time_t CivilTimeRange = time_t(100000) * 366 * 86400;

/// Fills every field of `tm` as gmtime_r does (tm_isdst 0, tm_gmtoff 0, tm_zone "GMT") and returns
/// true; false, leaving `tm` untouched, for a time beyond CivilTimeRange.
bool civilTime(time_t seconds, std::tm &tm);

/// Seconds since 1970 of a UTC calendar time (month 1..12), fields out of range carried over as
/// timegm does (month 13 is January of the next year, hour -1 the last hour of the day before).
/// False, leaving `seconds` untouched, when the year lies beyond 100,000 years of 1970 or a field
/// beyond a million, where timegm must decide.
bool civilSeconds(int year, int month, int day, int hour, int minute, int second, time_t &seconds);

}  // namespace VARN
}  // namespace Orvik
