// Absolute UTC times and signed durations with microsecond resolution, their arithmetic and their
// text forms (strftime/strptime with the fractional-second extension "%f").
#pragma once

#include <sys/time.h>

#include <climits>
#include <cstdint>
#include <string>

#include "client/civiltime.h"

namespace Orvik {
namespace VARN {

/// A signed duration: seconds and microseconds, laid out like `timeval`. Sums and differences are
/// normalised: |microseconds| <= 999999 and both fields share their sign when both are non-zero.
class TimeSpan {
public:
    static constexpr long USecsPerSec = 1000000;

    TimeSpan() : tv{0, 0} {}
    TimeSpan(const timeval &t) : tv(t) {}
    TimeSpan(const timeval *t) : tv(*t) {}
    /// Seconds truncated toward zero; microseconds rounded to the nearest, half away from zero, with a
    /// carry into the seconds when they round to a whole second. The result is in normal form.
    TimeSpan(double s);
    /// sec + usec / 1000000 seconds and usec % 1000000 microseconds (truncating), then brought into
    /// normal form, so (1, -500000) is (0, 500000).
    TimeSpan(long sec, long usec) : tv(normalised(sec, usec)) {}
    /// `micros` microseconds: quotient and remainder share its sign, the normal form as it stands.
    static TimeSpan fromMicroseconds(int64_t micros) {
        return TimeSpan(
            timeval{static_cast<long>(micros / USecsPerSec), static_cast<long>(micros % USecsPerSec)});
    }

    TimeSpan &operator=(double s);
    TimeSpan &operator=(long n);

    bool operator==(const TimeSpan &o) const {
        return tv.tv_sec == o.tv.tv_sec && tv.tv_usec == o.tv.tv_usec;
    }
    bool operator!=(const TimeSpan &o) const { return !(*this == o); }
    bool operator<(const TimeSpan &o) const {
        return tv.tv_sec < o.tv.tv_sec || (tv.tv_sec == o.tv.tv_sec && tv.tv_usec < o.tv.tv_usec);
    }
    bool operator<=(const TimeSpan &o) const { return !(o < *this); }
    bool operator>(const TimeSpan &o) const { return o < *this; }
    bool operator>=(const TimeSpan &o) const { return !(*this < o); }

    operator double() const;
    operator const timeval &() const { return tv; }

    TimeSpan operator+(const TimeSpan &o) const {
        long s;
        if (__builtin_add_overflow(tv.tv_sec, o.tv.tv_sec, &s)) return TimeSpan(saturated(o.tv.tv_sec > 0));
        return TimeSpan(s, tv.tv_usec + o.tv.tv_usec);
    }
    TimeSpan operator-(const TimeSpan &o) const {
        long s;
        if (__builtin_sub_overflow(tv.tv_sec, o.tv.tv_sec, &s)) return TimeSpan(saturated(o.tv.tv_sec < 0));
        return TimeSpan(s, tv.tv_usec - o.tv.tv_usec);
    }
    TimeSpan &operator+=(const TimeSpan &o) { return *this = *this + o; }
    TimeSpan &operator-=(const TimeSpan &o) { return *this = *this - o; }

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
    /// The span nearest to one beyond the range of the seconds: a time from the wire can be anything,
    /// and arithmetic on it must stay defined.
    static timeval saturated(bool positive) {
        return positive ? timeval{LONG_MAX, USecsPerSec - 1} : timeval{LONG_MIN, -(USecsPerSec - 1)};
    }
    /// Any (s, u) in normal form: |u| <= 999999 and u shares the sign of s. Operands that are already
    /// in normal form need at most one carry or borrow; the general form keeps spans copied from
    /// arbitrary timevals correct too. A result beyond the range of the seconds saturates. Inline,
    /// since every sum and difference of times ends here.
    static timeval normalised(long s, long u) {
        if (__builtin_add_overflow(s, u / USecsPerSec, &s)) return saturated(u > 0);
        u %= USecsPerSec;
        if (s > 0 && u < 0) {
            --s;
            u += USecsPerSec;
        } else if (s < 0 && u > 0) {
            ++s;
            u -= USecsPerSec;
        }
        return timeval{s, u};
    }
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
    /// From a UTC calendar date; out-of-range fields roll over as timegm does (January 32 is
    /// February 1), usec included.
    Time(int year, int month, int day, int hour, int minute, int second, int usec);

    Time &operator=(const timeval &t);
    Time &operator=(double s);
    Time &operator=(long n);

    Time operator+(const TimeSpan &o) const { return Time(TimeSpan::operator+(o)); }
    Time operator-(const TimeSpan &o) const { return Time(TimeSpan::operator-(o)); }
    TimeSpan operator-(const Time &o) const { return TimeSpan::operator-(o); }
    Time &operator+=(const TimeSpan &o) {
        TimeSpan::operator+=(o);
        return *this;
    }
    Time &operator-=(const TimeSpan &o) {
        TimeSpan::operator-=(o);
        return *this;
    }

    Time &set(int year, int month, int day, int hour, int minute, int second, int usec);
    /// Broken-down UTC: full year, month 1-12, day 1-31, usec 0-999999 (a time before the epoch is
    /// broken down to the second below it); null pointers are skipped. Returns true.
    bool get(int *year, int *month = nullptr, int *day = nullptr, int *hour = nullptr, int *minute = nullptr,
             int *second = nullptr, int *usec = nullptr) const;
    /// As get, with the day of the year counted from 0.
    bool get2(int *year, int *yday = nullptr, int *hour = nullptr, int *minute = nullptr,
              int *second = nullptr, int *usec = nullptr) const;
    /// As get2, with the date of the last day broken down kept in `day`: times that follow each other
    /// within a day cost their time of day alone.
    bool get2(CivilDay &day, int *year, int *yday = nullptr, int *hour = nullptr, int *minute = nullptr,
              int *second = nullptr, int *usec = nullptr) const;

    /// False only for the null time (0, 0).
    bool valid() const { return tv.tv_sec != 0 || tv.tv_usec != 0; }
    explicit operator bool() const { return valid(); }
    operator long() const { return tv.tv_sec; }

    /// The system clock now.
    static Time GMT();
    /// Sets the value to the system clock now.
    Time &gmt();
    /// The local wall-clock time now, written as if it were UTC.
    static Time LocalTime();
    Time &localtime();
    /// Shift the value by the local UTC offset at that instant, toward local time or back.
    Time &toLocalTime();
    Time &toGMT();

    /// strftime in UTC, with "%f" (the fraction without trailing zeros, "0000" when there is none)
    /// and "%Nf" (exactly N digits, 0-6, truncated). Empty when the text exceeds 62 characters.
    std::string toString(const char *format) const;
    /// toString("%FT%T.%fZ").
    std::string iso() const;
    /// strptime in UTC with "%f". False and unchanged when the separator before "%f" is missing,
    /// false and (0, 0) when the text does not match.
    bool fromString(const char *text, const char *format);
    bool fromString(const std::string &text, const char *format) { return fromString(text.c_str(), format); }

    /// fromString into the null time: (0, 0) on any failure.
    static Time FromString(const char *text, const char *format);
    /// Midnight UTC of day `yday` of `year`, counted from 1 as "%j" reads it; (0, 0) when invalid.
    static Time FromYearDay(int year, int yday);
};

}  // namespace VARN
}  // namespace Orvik
