// Absolute UTC times and signed durations with microsecond resolution, their arithmetic and their
// text forms (strftime/strptime with the fractional-second extension "%f").
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

namespace Orvik {
namespace VARN {

/// A signed duration: seconds and microseconds, laid out like `timeval`. Sums and differences are
/// normalised: |microseconds| <= 999999 and both fields share their sign when both are non-zero.
class TimeSpan {
public:
    TimeSpan() : tv{0, 0} {}
    TimeSpan(const timeval &t) : tv(t) {}
    TimeSpan(const timeval *t) : tv(*t) {}
    /// Seconds truncated toward zero; microseconds rounded from the fraction.
    TimeSpan(double s);
    /// sec + usec / 1000000 seconds and usec % 1000000 microseconds (truncating).
    TimeSpan(long sec, long usec);

    TimeSpan &operator=(double s);
    TimeSpan &operator=(long n);

    bool operator==(const TimeSpan &o) const;
    bool operator!=(const TimeSpan &o) const;
    bool operator<(const TimeSpan &o) const;
    bool operator<=(const TimeSpan &o) const;
    bool operator>(const TimeSpan &o) const;
    bool operator>=(const TimeSpan &o) const;

    operator double() const;
    operator const timeval &() const { return tv; }

    TimeSpan operator+(const TimeSpan &o) const;
    TimeSpan operator-(const TimeSpan &o) const;
    TimeSpan &operator+=(const TimeSpan &o);
    TimeSpan &operator-=(const TimeSpan &o);

    /// Seconds and microseconds as one number of seconds.
    double length() const;
    /// Sets the seconds, keeps the microseconds.
    TimeSpan &set(long s);
    /// Adds u / 1000000 to the seconds and replaces the microseconds with u % 1000000.
    TimeSpan &setUSecs(long u);

    long seconds() const { return tv.tv_sec; }
    long microseconds() const { return tv.tv_usec; }

    TimeSpan abs() const;
    /// Breaks the seconds (as 32-bit) into days, hours, minutes, seconds; null pointers are skipped.
    void elapsedTime(int *days, int *hours = nullptr, int *minutes = nullptr, int *seconds = nullptr) const;

protected:
    timeval tv;
};

/// An instant counted from 1970-01-01 00:00:00 UTC. (0, 0) is the null time: not set.
class Time : public TimeSpan {
public:
    static const Time Null;

    Time() {}
    Time(const timeval &t) : TimeSpan(t) {}
    Time(const timeval *t) : TimeSpan(t) {}
    Time(const TimeSpan &t) : TimeSpan(t) {}
    Time(double s) : TimeSpan(s) {}
    Time(long sec, long usec) : TimeSpan(sec, usec) {}
    /// From a UTC calendar date; out-of-range fields roll over as timegm does.
    Time(int year, int month, int day, int hour, int minute, int second, int usec);

    Time &operator=(const timeval &t);
    Time &operator=(double s);
    Time &operator=(long n);

    Time operator+(const TimeSpan &o) const;
    Time operator-(const TimeSpan &o) const;
    TimeSpan operator-(const Time &o) const;
    Time &operator+=(const TimeSpan &o);
    Time &operator-=(const TimeSpan &o);

    Time &set(int year, int month, int day, int hour, int minute, int second, int usec);
    /// Broken-down UTC: month 1-12, day 1-31; null pointers are skipped. Returns true.
    bool get(int *year, int *month = nullptr, int *day = nullptr, int *hour = nullptr, int *minute = nullptr,
             int *second = nullptr, int *usec = nullptr) const;
    /// As get, with the day of the year counted from 0.
    bool get2(int *year, int *yday = nullptr, int *hour = nullptr, int *minute = nullptr, int *second = nullptr,
              int *usec = nullptr) const;

    /// False only for the null time (0, 0).
    bool valid() const;
    explicit operator bool() const { return valid(); }
    operator long() const { return tv.tv_sec; }

    static Time GMT();
    Time &gmt();
    static Time LocalTime();
    Time &localtime();
    Time &toLocalTime();
    Time &toGMT();

    /// strftime in UTC, with "%f" (fraction without trailing zeros) and "%Nf" (N digits, 0-6).
    std::string toString(const char *format) const;
    /// toString("%FT%T.%fZ").
    std::string iso() const;
    /// strptime in UTC with "%f". False and unchanged when the separator before "%f" is missing,
    /// false and (0, 0) when the text does not match.
    bool fromString(const char *text, const char *format);
    bool fromString(const std::string &text, const char *format) { return fromString(text.c_str(), format); }

    static Time FromString(const char *text, const char *format);
    static Time FromYearDay(int year, int yday);
};

}  // namespace VARN
}  // namespace Orvik
