// UTC calendar fields and seconds since 1970, one from the other, by arithmetic alone: what gmtime_r
// and timegm give, without the lock and the time zone conversions that they take on every call.
#pragma once

#include <cstdint>
#include <ctime>

namespace Orvik {
namespace VARN {

/// Seconds either side of 1970 within which civilTime answers: about 100,000 years.
constexpr time_t CivilTimeRange = time_t(100000) * 366 * 86400;

/// Fills every field of `tm` as gmtime_r does (tm_isdst 0, tm_gmtoff 0, tm_zone "GMT") and returns
/// true; false, leaving `tm` untouched, for a time beyond CivilTimeRange.
bool civilTime(time_t seconds, std::tm &tm);

/// The calendar date of the last day asked for, kept so that times which follow each other within a
/// day are broken down by their time of day alone; the first time of another day goes to civilTime.
class CivilDay {
public:
    /// tm_year, tm_yday, tm_hour, tm_min and tm_sec of `seconds` as civilTime gives them (no other
    /// field is set) and true; false, leaving `tm` untouched, for a time beyond CivilTimeRange.
    bool breakDown(time_t seconds, std::tm &tm);

private:
    int64_t day = INT64_MIN;
    int year = 0;
    int yday = 0;
};

/// Days from 1970-01-01 to 1 January of `year` in the proleptic Gregorian calendar, for any year within
/// 400,000 years of 0. Inline, since every miniSEED record's start time is counted from it.
inline int64_t civilDaysBeforeYear(int64_t year) {
    // Moved forward by 1,000 whole cycles of 400 years, each with 97 leap days, every quotient is one of
    // non-negative numbers; 1969 had 477 leap years before it.
    const int64_t shifted = year - 1 + 400000;
    return 365 * (year - 1970) + shifted / 4 - shifted / 100 + shifted / 400 - 97000 - 477;
}

/// Seconds since 1970 of a UTC calendar time (month 1..12), fields out of range carried over as
/// timegm does (month 13 is January of the next year, hour -1 the last hour of the day before).
/// False, leaving `seconds` untouched, when the year lies beyond 100,000 years of 1970 or a field
/// beyond a million, where timegm must decide.
bool civilSeconds(int year, int month, int day, int hour, int minute, int second, time_t &seconds);

}  // namespace VARN
}  // namespace Orvik
