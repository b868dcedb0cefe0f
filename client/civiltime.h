// The UTC calendar fields of a time in seconds since 1970, by arithmetic alone: what gmtime_r gives,
// without the lock and the time zone conversion that it takes on every call.
#pragma once

#include <ctime>

namespace Orvik {
namespace VARN {

/// Seconds either side of 1970 within which civilTime answers: about 100,000 years.
constexpr time_t CivilTimeRange = time_t(100000) * 366 * 86400;

/// Fills every field of `tm` as gmtime_r does (tm_isdst 0, tm_gmtoff 0, tm_zone "GMT") and returns
/// true; false, leaving `tm` untouched, for a time beyond CivilTimeRange.
bool civilTime(time_t seconds, std::tm &tm);

}  // namespace VARN
}  // namespace Orvik
