// Time arithmetic in normal form and the strftime/strptime text forms with the "%f" extension.
#include "client/datetime.h"

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/civiltime.h"

namespace Orvik {
namespace VARN {

namespace {

constexpr long USecsPerSec = TimeSpan::USecsPerSec;

// The instant as whole seconds and a non-negative remainder, which is what a calendar breakdown
// needs: (-1, -500000) is 23:59:58.5 on the last day of 1969, not 23:59:59 with a negative fraction.
void floorParts(const timeval &tv, time_t *sec, long *usec) {
    long s = tv.tv_sec + tv.tv_usec / USecsPerSec;
    long u = tv.tv_usec % USecsPerSec;
    if (u < 0) {
        // The earliest second has no second below it; its fraction is dropped instead.
        u = __builtin_sub_overflow(s, 1, &s) ? 0 : u + USecsPerSec;
    }
    *sec = s;
    *usec = u;
}

std::tm brokenDown(const timeval &tv, long *usec) {
    time_t sec;
    floorParts(tv, &sec, usec);
    std::tm tm{};
    if (!civilTime(sec, tm)) gmtime_r(&sec, &tm);
    return tm;
}

// The text that "%Nf" puts in: the first `digits` of the six-digit microseconds (truncated), or
// zeros when there is no fraction.
std::string fixedFraction(long usec, int digits) {
    if (usec <= 0) return std::string(digits, '0');
    char text[24];
    std::snprintf(text, sizeof text, "%06ld", usec);
    return std::string(text, digits);
}

// The text that "%f" puts in: the six-digit microseconds without trailing zeros, or "0000".
std::string shortFraction(long usec) {
    if (usec <= 0) return fixedFraction(0, 4);
    std::string text = fixedFraction(usec, 6);
    text.erase(text.find_last_not_of('0') + 1);
    return text;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// strptime in the C locale, starting from the epoch's broken-down time so that fields the format
// leaves out read as 1970-01-01 00:00:00. False when the text does not match.
// get2's fields of a breakdown with `u` microseconds; each field is set only when asked for.
bool dayOfYearFields(const std::tm &tm, long u, int *year, int *yday, int *hour, int *minute, int *second,
                     int *usec) {
    if (year) *year = tm.tm_year + 1900;
    if (yday) *yday = tm.tm_yday;
    if (hour) *hour = tm.tm_hour;
    if (minute) *minute = tm.tm_min;
    if (second) *second = tm.tm_sec;
    if (usec) *usec = static_cast<int>(u);
    return true;
}

bool parseSeconds(const char *text, const char *format, time_t *seconds) {
    const time_t epoch = 0;
    std::tm tm{};
    gmtime_r(&epoch, &tm);
    if (!strptime_l(text, format, &tm, cLocale())) return false;
    *seconds = timegm(&tm);
    return true;
}

}  // namespace

TimeSpan::TimeSpan(double s) { *this = s; }

TimeSpan &TimeSpan::operator=(double s) {
    // Rounding to the nearest microsecond, half away from zero, keeps negative spans symmetric with
    // positive ones; a fraction that rounds up to a whole second carries into the seconds.
    // Seconds beyond the range of the field (an option such as --max-time-diff inf) saturate; a
    // value that is not a number is no span at all.
    if (std::isnan(s)) {
        tv = timeval{0, 0};
        return *this;
    }
    if (s >= 9.2e18 || s <= -9.2e18) {
        tv = saturated(s > 0);
        return *this;
    }
    const double whole = std::trunc(s);
    tv = normalised(static_cast<long>(whole), std::lround((s - whole) * 1000000.0));
    return *this;
}

TimeSpan &TimeSpan::operator=(long n) {
    tv = timeval{n, 0};
    return *this;
}

TimeSpan::operator double() const { return length(); }

double TimeSpan::length() const { return tv.tv_usec * 0.000001 + tv.tv_sec; }

TimeSpan &TimeSpan::set(long s) {
    tv.tv_sec = s;
    return *this;
}

TimeSpan &TimeSpan::setUSecs(long u) {
    tv.tv_sec += u / USecsPerSec;
    tv.tv_usec = u % USecsPerSec;
    return *this;
}

TimeSpan TimeSpan::abs() const {
    return TimeSpan(std::labs(tv.tv_sec) + std::labs(tv.tv_usec) / USecsPerSec,
                    std::labs(tv.tv_usec) % USecsPerSec);
}

void TimeSpan::elapsedTime(int *days, int *hours, int *minutes, int *seconds) const {
    const int s = static_cast<int>(tv.tv_sec);
    if (days) *days = s / 86400;
    if (hours) *hours = (s % 86400) / 3600;
    if (minutes) *minutes = (s % 3600) / 60;
    if (seconds) *seconds = s % 60;
}

const Time Time::Null;

Time::Time(int year, int month, int day, int hour, int minute, int second, int usec) {
    set(year, month, day, hour, minute, second, usec);
}

Time &Time::operator=(const timeval &t) {
    tv = t;
    return *this;
}

Time &Time::operator=(double s) {
    TimeSpan::operator=(s);
    return *this;
}

Time &Time::operator=(long n) {
    TimeSpan::operator=(n);
    return *this;
}

Time &Time::set(int year, int month, int day, int hour, int minute, int second, int usec) {
    time_t seconds;
    if (!civilSeconds(year, month, day, hour, minute, second, seconds)) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        seconds = timegm(&tm);
    }
    tv = normalised(seconds, usec);
    return *this;
}

bool Time::get(int *year, int *month, int *day, int *hour, int *minute, int *second, int *usec) const {
    long u;
    const std::tm tm = brokenDown(tv, &u);
    if (year) *year = tm.tm_year + 1900;
    if (month) *month = tm.tm_mon + 1;
    if (day) *day = tm.tm_mday;
    if (hour) *hour = tm.tm_hour;
    if (minute) *minute = tm.tm_min;
    if (second) *second = tm.tm_sec;
    if (usec) *usec = static_cast<int>(u);
    return true;
}

bool Time::get2(int *year, int *yday, int *hour, int *minute, int *second, int *usec) const {
    long u;
    const std::tm tm = brokenDown(tv, &u);
    return dayOfYearFields(tm, u, year, yday, hour, minute, second, usec);
}

bool Time::get2(CivilDay &day, int *year, int *yday, int *hour, int *minute, int *second, int *usec) const {
    time_t sec;
    long u;
    floorParts(tv, &sec, &u);
    std::tm tm{};
    if (!day.breakDown(sec, tm)) gmtime_r(&sec, &tm);
    return dayOfYearFields(tm, u, year, yday, hour, minute, second, usec);
}

Time Time::GMT() { return Time().gmt(); }

Time &Time::gmt() {
    gettimeofday(&tv, nullptr);
    return *this;
}

Time Time::LocalTime() { return Time().localtime(); }

Time &Time::localtime() {
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    tv.tv_sec = timegm(&tm);
    return *this;
}

Time &Time::toLocalTime() {
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    tv.tv_sec += tm.tm_gmtoff;
    return *this;
}

Time &Time::toGMT() {
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    tv.tv_sec -= tm.tm_gmtoff;
    return *this;
}

std::string Time::toString(const char *format) const {
    long usec;
    const std::tm tm = brokenDown(tv, &usec);

    // Put the fraction in first; every other conversion is left for strftime.
    std::string expanded;
    const char *copied = format;  // start of the text not yet copied into `expanded`
    for (const char *p = std::strchr(format, '%'); p && p[1]; p = std::strchr(p + 1, '%')) {
        const char c = p[1];
        size_t consumed = 0;
        std::string fraction;
        if (c == 'f') {
            fraction = shortFraction(usec);
            consumed = 2;
        } else if (c >= '0' && c <= '6' && p[2] == 'f') {
            fraction = fixedFraction(usec, c - '0');
            consumed = 3;
        } else if (c == '%') {
            // A literal percent: the character after it must not start a conversion.
            ++p;
            continue;
        } else if (!isLetter(c) && p[2] == 'f') {
            // A width the fraction cannot have, such as "%9f": the full fraction.
            fraction = shortFraction(usec);
            consumed = 3;
        } else {
            continue;
        }
        expanded.append(copied, p);
        expanded += fraction;
        copied = p + consumed;
        p = copied - 1;
    }
    expanded += copied;

    char text[64];
    const size_t length = std::strftime(text, sizeof text - 1, expanded.c_str(), &tm);
    return std::string(text, length);
}

std::string Time::iso() const { return toString("%FT%T.%fZ"); }

bool Time::fromString(const char *text, const char *format) {
    const char *marker = std::strstr(format, "%f");
    time_t seconds;
    if (!marker) {
        if (!parseSeconds(text, format, &seconds)) {
            tv = timeval{0, 0};
            return false;
        }
        tv = timeval{seconds, 0};
        return true;
    }

    const std::string source(text);
    size_t fractionStart = 0;
    if (marker != format) {
        const size_t separator = source.rfind(marker[-1]);
        if (separator == std::string::npos) return false;
        fractionStart = separator + 1;
    }
    size_t runEnd = fractionStart;
    while (runEnd < source.size() && isDigit(source[runEnd])) ++runEnd;

    // Digits past the sixth are below a microsecond and dropped; missing ones are trailing zeros.
    std::string digits = source.substr(fractionStart, std::min<size_t>(runEnd - fractionStart, 6));
    digits.resize(6, '0');
    const long fraction = std::strtol(digits.c_str(), nullptr, 10);

    // The digit run becomes a literal '%' that the "%%" in place of "%f" matches.
    const std::string rewrittenText = source.substr(0, fractionStart) + '%' + source.substr(runEnd);
    std::string rewrittenFormat(format);
    rewrittenFormat[marker - format + 1] = '%';

    if (!parseSeconds(rewrittenText.c_str(), rewrittenFormat.c_str(), &seconds)) {
        tv = timeval{0, 0};
        return false;
    }
    tv = normalised(seconds, fraction);
    return true;
}

Time Time::FromString(const char *text, const char *format) {
    Time t;
    t.fromString(text, format);
    return t;
}

Time Time::FromYearDay(int year, int yday) {
    char text[32];
    std::snprintf(text, sizeof text, "%d %d", year, yday);
    return FromString(text, "%Y %j");
}

}  // namespace VARN
}  // namespace Orvik
