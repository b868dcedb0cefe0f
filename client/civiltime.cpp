// Calendar arithmetic of the proleptic Gregorian calendar by eras of 400 years, each 146097 days, with
// years counted from 1 March so that a leap day falls at the end of its year.
#include "client/civiltime.h"

#include <cstdint>

namespace Orvik {
namespace VARN {

namespace {

constexpr int64_t SecondsPerDay = 86400;
constexpr int64_t DaysPerEra = 146097;
// Days from 0000-03-01 to 1970-01-01.
constexpr int64_t EpochShift = 719468;
// Eras by which civilTime moves every time of its range past year 0.
constexpr int64_t ShiftEras = 300;
// Days before the first of each month in a common year.
constexpr int DaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

bool leapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days from 1970-01-01 to the first of `month` (0 is January, 0..11) of `year`.
int64_t daysToMonth(int64_t year, int month) {
    return civilDaysBeforeYear(year) + DaysBefore[month] + (month > 1 && leapYear(year));
}

bool withinMillion(int field) { return field > -1000000 && field < 1000000; }

}  // namespace

bool civilTime(time_t seconds, std::tm &tm) {
    if (seconds < -CivilTimeRange || seconds > CivilTimeRange) return false;
    // Moved forward by whole eras, every quotient below is one of non-negative numbers; an era is a
    // whole number of weeks, so the weekday stays too.
    const uint64_t shifted = uint64_t(seconds + ShiftEras * DaysPerEra * SecondsPerDay);
    const uint64_t days = shifted / SecondsPerDay;
    const uint64_t secondOfDay = shifted % SecondsPerDay;

    const uint64_t z = days + EpochShift;
    const uint64_t era = z / DaysPerEra;
    const uint64_t dayOfEra = z % DaysPerEra;  // 0..146096
    const uint64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0..399
    const uint64_t dayOfYear =
        dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // from 1 March
    const uint64_t shiftedMonth = (5 * dayOfYear + 2) / 153;             // 0 is March
    const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = int(shiftedMonth < 10 ? shiftedMonth + 2 : shiftedMonth - 10);  // 0 is January
    const int64_t year = int64_t(yearOfEra + era * 400) + (month < 2);

    tm.tm_sec = int(secondOfDay % 60);
    tm.tm_min = int(secondOfDay / 60 % 60);
    tm.tm_hour = int(secondOfDay / 3600);
    tm.tm_mday = day;
    tm.tm_mon = month;
    tm.tm_year = int(year - ShiftEras * 400 - 1900);
    tm.tm_wday = int((days + 4) % 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = DaysBefore[month] + (month > 1 && leapYear(year)) + day - 1;
    tm.tm_isdst = 0;
    tm.tm_gmtoff = 0;
    tm.tm_zone = "GMT";
    return true;
}

bool CivilDay::breakDown(time_t seconds, std::tm &tm) {
    if (seconds < -CivilTimeRange || seconds > CivilTimeRange) return false;
    const int64_t today = floorDiv(seconds, SecondsPerDay);
    if (today != day) {
        std::tm date;
        civilTime(seconds, date);
        day = today;
        year = date.tm_year;
        yday = date.tm_yday;
    }
    const int secondOfDay = int(seconds - today * SecondsPerDay);
    tm.tm_year = year;
    tm.tm_yday = yday;
    tm.tm_hour = secondOfDay / 3600;
    tm.tm_min = secondOfDay / 60 % 60;
    tm.tm_sec = secondOfDay % 60;
    return true;
}

bool civilSeconds(int year, int month, int day, int hour, int minute, int second, time_t &seconds) {
    if (year < 1970 - 100000 || year > 1970 + 100000 || !withinMillion(month) || !withinMillion(day) ||
        !withinMillion(hour) || !withinMillion(minute) || !withinMillion(second))
        return false;
    const int64_t months = int64_t(month) - 1;
    const int64_t carried = floorDiv(months, 12);
    const int64_t days = daysToMonth(year + carried, int(months - carried * 12)) + day - 1;
    seconds = time_t(days * SecondsPerDay + int64_t(hour) * 3600 + int64_t(minute) * 60 + second);
    return true;
}

}  // namespace VARN
}  // namespace Orvik
