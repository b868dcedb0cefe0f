/*
 * Checks TimeSpan and Time against tables of inputs and expected values: construction, arithmetic,
 * comparison, calendar fields, clock readings and text forms. Both types are judged by their pair
 * of seconds and microseconds, so most tests end in expectSpan, which compares the two parts
 * separately. The tables share one idea of normal form: the microseconds stay within 999999 either
 * way and never have the opposite sign of the seconds. Calendar and text results instead count a
 * positive fraction up from the second below. The tests on LocalZone change the TZ variable of the
 * whole process, which the fixture puts back afterwards.
 */
#include "client/datetime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace Orvik {
namespace VARN {
namespace {

// 2023-11-14T22:13:20Z
constexpr long Instant = 1700000000;

// Compares the stored parts rather than the total, so that a wrong split is noticed: half a second
// before zero has to be (0, -500000), and (-1, 500000) would fail although it adds up to the same.
// A mismatch does not stop the test, hence the SCOPED_TRACE in the loops to tell which case
// failed.
void expectSpan(const TimeSpan &t, long seconds, long microseconds) {
    EXPECT_EQ(t.seconds(), seconds);
    EXPECT_EQ(t.microseconds(), microseconds);
}

TEST(TimeSpan, ConstructionFromParts) {
    struct Case {
        long sec, usec, seconds, microseconds;
    };
    // Excess microseconds carry into the seconds, and mixed signs are settled towards the sign of
    // the total. (1, -500000) is 1 s less 0.5 s, so one second is broken up and (0, 500000)
    // remains; (-1, 500000) is its mirror image, (0, -500000).
    const Case cases[] = {
        {0, 2500000, 2, 500000},    {1, 500000, 1, 500000},
        {0, -500000, 0, -500000},   {-1, -500000, -1, -500000},
        {0, -2500000, -2, -500000}, {1, -500000, 0, 500000},
        {-1, 500000, 0, -500000},   {5, 0, 5, 0},
        {3, -3000000, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.sec << ", " << c.usec << ")");
        expectSpan(TimeSpan(c.sec, c.usec), c.seconds, c.microseconds);
        expectSpan(Time(c.sec, c.usec), c.seconds, c.microseconds);
    }
}

TEST(TimeSpan, ConstructionFromDouble) {
    struct Case {
        double s;
        long seconds, microseconds;
    };
    // The fraction is rounded to the nearest microsecond, not cut: 1.9999999 becomes 2000000
    // microseconds, which must carry to (2, 0) and not stay as 1 s with a full million. Rounding
    // also recovers 123456 at 1.7e9, where neighbouring doubles lie about 0.24 microseconds apart.
    const Case cases[] = {
        {1.25, 1, 250000},
        {1.5, 1, 500000},
        {-1.5, -1, -500000},
        {-0.5, 0, -500000},
        {0.000001, 0, 1},
        {-0.000001, 0, -1},
        {1.9999999, 2, 0},
        {-1.9999999, -2, 0},
        {1700000000.123456, Instant, 123456},
        {0.0, 0, 0},
        // Values the seconds cannot hold saturate; not-a-number is no span.
        {HUGE_VAL, LONG_MAX, 999999},
        {-HUGE_VAL, LONG_MIN, -999999},
        {1e300, LONG_MAX, 999999},
        {std::nan(""), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s);
        expectSpan(TimeSpan(c.s), c.seconds, c.microseconds);
        TimeSpan assigned;
        // Assignment from a double has to round, carry and saturate just as the constructor does.
        assigned = c.s;
        expectSpan(assigned, c.seconds, c.microseconds);
    }
    EXPECT_DOUBLE_EQ(static_cast<double>(TimeSpan(-1, -250000)), -1.25);
    EXPECT_DOUBLE_EQ(TimeSpan(Instant, 500000).length(), 1700000000.5);
}

TEST(TimeSpan, ArithmeticKeepsNormalForm) {
    struct Case {
        long as, au;
        char op;
        long bs, bu, seconds, microseconds;
    };
    // The interesting rows borrow or carry across the second. 10.2 - 9.9 gives 1 s and -700000
    // microseconds part by part, which has to be settled to (0, 300000); 0.3 - 1 has to end as (0,
    // -700000), with the sign held by the microseconds alone.
    const Case cases[] = {
        {0, 300000, '-', 1, 0, 0, -700000},     {10, 200000, '-', 9, 900000, 0, 300000},
        {1, 600000, '+', 0, 700000, 2, 300000}, {-1, -600000, '+', 0, -700000, -2, -300000},
        {0, -500000, '+', 1, 0, 0, 500000},     {-2, -100000, '+', 1, 300000, 0, -800000},
        {1, 0, '-', 0, 1, 0, 999999},           {0, 0, '-', 0, 1, 0, -1},
        {5, 999999, '+', 0, 1, 6, 0},           {-5, -999999, '-', 0, 1, -6, 0},
        {3, 250000, '-', 3, 250000, 0, 0},      {0, 999999, '+', 0, 999999, 1, 999998},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "(" << c.as << ", " << c.au << ") " << c.op << " (" << c.bs << ", " << c.bu << ")");
        const TimeSpan a(c.as, c.au), b(c.bs, c.bu);
        // The compound operators work on a copy of the left operand and must give the same pair as
        // the binary ones.
        TimeSpan compound = a;
        if (c.op == '+') {
            expectSpan(a + b, c.seconds, c.microseconds);
            compound += b;
        } else {
            expectSpan(a - b, c.seconds, c.microseconds);
            compound -= b;
        }
        expectSpan(compound, c.seconds, c.microseconds);
    }
}

// A RAW packet's start time is any pair of 64-bit seconds and 32-bit microseconds from the wire; sums
// beyond the range of the seconds hold at its ends instead of wrapping.
TEST(TimeSpan, ArithmeticSaturatesAtTheLimits) {
    constexpr long Max = LONG_MAX, Min = LONG_MIN;
    struct Case {
        long as, au;
        char op;
        long bs, bu, seconds, microseconds;
    };
    // The first row still fits and must come out exact. In the second, 627000000 microseconds are
    // 627 s, which pass the end, so the result holds at the largest pair, (Max, 999999). The last
    // row moves away from the limit and must be ordinary arithmetic again.
    const Case cases[] = {
        {Max, 0, '+', 0, 999999, Max, 999999},       {Max, 0, '+', 0, 627000000, Max, 999999},
        {Min, 0, '+', 0, -2000000000, Min, -999999}, {Max, 500000, '+', 1, 0, Max, 999999},
        {Min, -500000, '+', -1, 0, Min, -999999},    {Max, 0, '-', -1, 0, Max, 999999},
        {Min, 0, '-', 1, 0, Min, -999999},           {Max, 0, '-', 1, 0, Max - 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "(" << c.as << ", " << c.au << ") " << c.op << " (" << c.bs << ", " << c.bu << ")");
        // The first operand in raw form, as a timeval copy holds it.
        const TimeSpan a(timeval{c.as, 0}), b(c.bs, c.bu);
        // A fraction on the first operand is added afterwards, which cannot overflow here: Max and
        // half a second is still within the range.
        const TimeSpan left = c.au ? a + TimeSpan(0, c.au) : a;
        expectSpan(c.op == '+' ? left + b : left - b, c.seconds, c.microseconds);
    }
    // The constructor has to saturate as well: 2147483647 microseconds are 2147 s and 483647
    // microseconds, so the carry alone would leave the range of the seconds.
    expectSpan(Time(Max, 2147483647), Max, 999999);
    expectSpan(Time(Min, -2147483647 - 1), Min, -999999);
    // The earliest second has no second below it to borrow from: its fraction is dropped.
    EXPECT_EQ(Time(Min, -1).toString("%f"), "0000");
    // The ordinary case beside it: 1.000001 s before 1970 lies in the second that starts at -2,
    // and 999999 microseconds after that start.
    EXPECT_EQ(Time(-1, -1).toString("%f"), "999999");
}

TEST(TimeSpan, Comparisons) {
    struct Case {
        long as, au, bs, bu;  // a < b
    };
    // In normal form the order of the seconds, then of the microseconds, is the order of the
    // lengths, also below zero: -1.5 comes before -1 because its microseconds are the more
    // negative ones at equal seconds.
    const Case cases[] = {
        {4, 999999, 5, 0}, {5, 0, 5, 1}, {-1, 0, 0, -500000}, {-1, -500000, -1, 0}, {0, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "(" << c.as << ", " << c.au << ") < (" << c.bs << ", " << c.bu << ")");
        const TimeSpan a(c.as, c.au), b(c.bs, c.bu);
        EXPECT_TRUE(a < b);
        EXPECT_TRUE(a <= b);
        EXPECT_TRUE(b > a);
        EXPECT_TRUE(b >= a);
        EXPECT_TRUE(a != b);
        EXPECT_FALSE(a == b);
        EXPECT_FALSE(b < a);
        EXPECT_FALSE(b <= a);
        EXPECT_FALSE(a > b);
        EXPECT_FALSE(a >= b);
        EXPECT_TRUE(a <= TimeSpan(c.as, c.au) && a >= TimeSpan(c.as, c.au) && a == TimeSpan(c.as, c.au));
    }
    // Time uses the same operators.
    EXPECT_TRUE(Time(Instant, 0) < Time(Instant, 1));
    // A whole number of this size is exact in a double, so equality may be asked for here.
    EXPECT_TRUE(Time(Instant, 0) == Time(static_cast<double>(Instant)));
}

TEST(TimeSpan, AuxiliaryOperations) {
    expectSpan(TimeSpan(-1, -500000).abs(), 1, 500000);
    expectSpan(TimeSpan(0, -1).abs(), 0, 1);
    expectSpan(TimeSpan(2, 5).abs(), 2, 5);

    TimeSpan t(3, 250000);
    // set replaces the seconds and keeps the microseconds, while the assignment of a long further
    // down clears them.
    t.set(7);
    expectSpan(t, 7, 250000);
    // The new microseconds replace the old 250000, and what exceeds a second is added to the
    // seconds already there: 7 + 2 gives 9, with 100000 left.
    t.setUSecs(2100000);
    expectSpan(t, 9, 100000);
    t = 12L;
    expectSpan(t, 12, 0);

    int days = -1, hours = -1, minutes = -1, seconds = -1;
    // The fraction is dropped, not rounded: 999999 microseconds must not turn the 5 seconds into
    // 6.
    TimeSpan(2 * 86400 + 3 * 3600 + 4 * 60 + 5, 999999).elapsedTime(&days, &hours, &minutes, &seconds);
    EXPECT_EQ(days, 2);
    EXPECT_EQ(hours, 3);
    EXPECT_EQ(minutes, 4);
    EXPECT_EQ(seconds, 5);
    // Parts not asked for are skipped, but still taken off: 3725 s are 1 h 2 min 5 s, so the
    // minutes are 2 and not 62, even though nobody receives the hour.
    TimeSpan(3725, 0).elapsedTime(nullptr, nullptr, &minutes);
    EXPECT_EQ(minutes, 2);

    timeval raw{Instant, 42};
    expectSpan(TimeSpan(raw), Instant, 42);
    expectSpan(TimeSpan(&raw), Instant, 42);
    const TimeSpan span(5, 6);
    const timeval &view = span;
    EXPECT_EQ(view.tv_sec, 5);
    EXPECT_EQ(view.tv_usec, 6);
}

TEST(Time, NullAndValidity) {
    EXPECT_FALSE(Time::Null.valid());
    EXPECT_FALSE(static_cast<bool>(Time()));
    // Zero doubles as the null value, so the very start of 1970 cannot be told from a time that
    // was not set; one microsecond later is valid.
    EXPECT_FALSE(Time(0, 0).valid());
    EXPECT_TRUE(Time(0, 1).valid());
    EXPECT_TRUE(Time(-1, 0).valid());
    EXPECT_TRUE(static_cast<bool>(Time(Instant, 0)));
    expectSpan(Time::Null, 0, 0);
    EXPECT_EQ(static_cast<long>(Time(Instant, 999999)), Instant);
}

TEST(Time, Arithmetic) {
    const Time t(Instant, 800000);
    expectSpan(t + TimeSpan(0, 300000), Instant + 1, 100000);
    // 0.8 - 1.9 is -1.1 s, but the total is far above zero, so the fraction must be positive: two
    // seconds less and 900000 microseconds.
    expectSpan(t - TimeSpan(1, 900000), Instant - 2, 900000);
    expectSpan(Time(Instant, 100000) - Time(Instant, 600000), 0, -500000);
    expectSpan(Time(Instant + 2, 100000) - Time(Instant, 600000), 1, 500000);
    Time u = t;
    u += TimeSpan(0.5);
    expectSpan(u, Instant + 1, 300000);
    u -= TimeSpan(1.5);
    expectSpan(u, Instant - 1, 800000);
}

TEST(Time, CalendarSetAndGet) {
    expectSpan(Time(2023, 11, 14, 22, 13, 20, 123450), Instant, 123450);
    expectSpan(Time(2023, 1, 32, 0, 0, 0, 0), Time(2023, 2, 1, 0, 0, 0, 0).seconds(), 0);
    expectSpan(Time(2023, 11, 14, 22, 13, 19, 1500000), Instant, 500000);
    Time t;
    EXPECT_EQ(&t.set(2023, 11, 14, 22, 13, 20, 7), &t);
    expectSpan(t, Instant, 7);

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, usec = 0, yday = -1;
    EXPECT_TRUE(Time(Instant, 123450).get(&year, &month, &day, &hour, &minute, &second, &usec));
    EXPECT_EQ(year, 2023);
    EXPECT_EQ(month, 11);
    EXPECT_EQ(day, 14);
    EXPECT_EQ(hour, 22);
    EXPECT_EQ(minute, 13);
    EXPECT_EQ(second, 20);
    EXPECT_EQ(usec, 123450);

    const Time newYear(2024, 1, 1, 17, 30, 0, 0);
    // get2 counts the day of the year from 0, whereas get counts month and day from 1.
    EXPECT_TRUE(newYear.get2(&year, &yday, &hour));
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(yday, 0);
    EXPECT_EQ(hour, 17);
    EXPECT_TRUE(newYear.get(nullptr, &month, &day));
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 1);
    EXPECT_TRUE(Time(2024, 12, 31, 0, 0, 0, 0).get2(nullptr, &yday));
    EXPECT_EQ(yday, 365);  // leap year

    // Half a second before the last second of 1969 is 23:59:58.5, not 23:59:59 minus a fraction.
    EXPECT_TRUE(Time(-1, -500000).get(&year, &month, &day, &hour, &minute, &second, &usec));
    EXPECT_EQ(year, 1969);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 31);
    EXPECT_EQ(second, 58);
    EXPECT_EQ(usec, 500000);
}

// With a kept day, get2 gives what it gives without one: before 1970 with negative microseconds,
// across midnights forward and back, and beyond the calendar's arithmetic, where gmtime_r answers.
TEST(Time, CalendarGetWithAKeptDay) {
    const Time times[] = {Time(Instant, 123450),
                          Time(Instant + 86399, 0),
                          Time(Instant - 1, 999999),
                          Time(-1, -500000),
                          Time(0, 0),
                          Time(-86401, -1),
                          Time(Instant + 3600, 5),
                          Time(LONG_MAX / 2, 7),
                          Time(Instant, 123451),
                          Time(-62167219200L, 0),
                          Time(253402300799L, 999999)};
    // One kept day serves the whole list, so the order of the times matters: each answer starts
    // from what the time before it left behind.
    CivilDay day;
    for (const Time &t : times) {
        int expected[6] = {}, got[6] = {};
        EXPECT_TRUE(
            t.get2(&expected[0], &expected[1], &expected[2], &expected[3], &expected[4], &expected[5]));
        EXPECT_TRUE(t.get2(day, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5]));
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], expected[i]) << t.seconds() << " field " << i;
    }
}

TEST(Time, ClockReadings) {
    // time() reads a coarse clock that may lag the one GMT() reads, so bracket with the same clock.
    timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    const time_t before = clock.tv_sec;
    const Time now = Time::GMT();
    clock_gettime(CLOCK_REALTIME, &clock);
    const time_t after = clock.tv_sec;
    EXPECT_GE(now.seconds(), before);
    EXPECT_LE(now.seconds(), after);
    EXPECT_GE(now.microseconds(), 0);
    EXPECT_LE(now.microseconds(), 999999);

    Time t(Instant, 0);
    EXPECT_EQ(&t.gmt(), &t);
    // The object held a time of 2023, so this also shows that gmt() replaced it.
    EXPECT_GE(t.seconds(), before);
}

// Runs the test in a zone 5:30 east of UTC, given as a rule so that no zone database is needed.
class LocalZone : public testing::Test {
protected:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. hadZone
    // tells an unset variable from an empty one, so that TearDown can restore either. In a POSIX
    // rule the offset counts westwards, so -5:30 lies east of UTC. tzset makes the C library take
    // up the change.
    void SetUp() override {
        const char *tz = getenv("TZ");
        hadZone = tz != nullptr;
        if (hadZone) savedZone = tz;
        setenv("TZ", "XST-5:30", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static constexpr long Offset = 5 * 3600 + 30 * 60;
    bool hadZone = false;
    std::string savedZone;
};

TEST_F(LocalZone, ShiftsByTheLocalOffset) {
    // The shift changes the stored seconds themselves, by 19800, and leaves the fraction alone;
    // toGMT has to undo it exactly.
    Time t(Instant, 250000);
    t.toLocalTime();
    expectSpan(t, Instant + Offset, 250000);
    t.toGMT();
    expectSpan(t, Instant, 250000);

    const time_t before = time(nullptr);
    const Time wall = Time::LocalTime();
    Time member;
    member.localtime();
    const time_t after = time(nullptr);
    EXPECT_GE(wall.seconds(), before + Offset);
    EXPECT_LE(wall.seconds(), after + Offset);
    EXPECT_GE(member.seconds(), wall.seconds());
    EXPECT_LE(member.seconds(), after + Offset);
}

TEST_F(LocalZone, TextFormsStayInUtc) {
    // Any use of the local zone in writing, parsing or setting the fields would show here as a
    // difference of 19800 s.
    EXPECT_EQ(Time(Instant, 500000).iso(), "2023-11-14T22:13:20.5Z");
    expectSpan(Time::FromString("2023-11-14 22:13:20", "%F %T"), Instant, 0);
    expectSpan(Time(2023, 11, 14, 22, 13, 20, 0), Instant, 0);
}

TEST(Time, ToString) {
    struct Case {
        long sec, usec;
        const char *format, *text;
    };
    // Plain %f drops trailing zeros but writes a zero fraction as 0000. A digit before the f cuts
    // without rounding, so 123999 gives 123 with %3f, and keeps zeros within that width. A doubled
    // percent sign is consumed first, so in %%%f only the last one starts a fraction.
    const Case cases[] = {
        {Instant, 0, "%FT%T.%fZ", "2023-11-14T22:13:20.0000Z"},
        {Instant, 500000, "%FT%T.%fZ", "2023-11-14T22:13:20.5Z"},
        {Instant, 1, "%FT%T.%fZ", "2023-11-14T22:13:20.000001Z"},
        {Instant, 123450, "%FT%T.%fZ", "2023-11-14T22:13:20.12345Z"},
        {Instant, 999999, "%FT%T.%fZ", "2023-11-14T22:13:20.999999Z"},
        {Instant, 123450, "%F %T", "2023-11-14 22:13:20"},
        {Instant, 123999, "%3f", "123"},
        {Instant, 0, "%3f", "000"},
        {Instant, 0, "%0f", ""},
        {Instant, 123999, "%0f", ""},
        {Instant, 123999, "%1f", "1"},
        {Instant, 50, "%6f", "000050"},
        {Instant, 50, "%5f", "00005"},
        {Instant, 123450, "%9f", "12345"},
        {Instant, 123450, "%.f", "12345"},
        {Instant, 123450, "%T.%3f %j", "22:13:20.123 318"},
        {Instant, 123450, "%f%f", "1234512345"},
        {Instant, 123450, "%3d", "014"},  // left to strftime
        {Instant, 123450, "100%%f", "100%f"},
        {Instant, 123450, "%%%f", "%12345"},
        {Instant, 123450, "%H%", "22%"},
        {Instant, 123450, "", ""},
        {-1, -500000, "%FT%T.%fZ", "1969-12-31T23:59:58.5Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.sec << ", " << c.usec << ") \"" << c.format << "\"");
        EXPECT_EQ(Time(c.sec, c.usec).toString(c.format), c.text);
    }
    EXPECT_EQ(Time(Instant, 1).iso(), "2023-11-14T22:13:20.000001Z");
}

TEST(Time, ToStringTooLongIsEmpty) {
    const std::string fits(62, 'x');
    const std::string over(63, 'x');
    EXPECT_EQ(Time(Instant, 0).toString(fits.c_str()), fits);
    EXPECT_EQ(Time(Instant, 0).toString(over.c_str()), "");
    // The limit of 62 characters applies to the expanded text: this format has only 23 characters
    // but would give 79.
    EXPECT_EQ(Time(Instant, 0).toString("%F %T %F %T %F %T %F %T"), "");
}

TEST(Time, FromString) {
    struct Case {
        const char *text, *format;
        bool ok;
        long seconds, microseconds;
    };
    // Digits after the point are read by their place: 75 is 750000 microseconds and .05 is 50000;
    // a seventh digit is cut off. Text left over after a format without %f is ignored, but what
    // follows %f must match, so X for Z fails. A missing date means 1 January 1970. In the last
    // row -1 s plus 0.5 s has to be settled to (0, -500000).
    const Case cases[] = {
        {"2023-11-14T22:13:20.5Z", "%FT%T.%fZ", true, Instant, 500000},
        {"2023-11-14 22:13:20", "%F %T", true, Instant, 0},
        {"2023-11-14 22:13:20 and further words", "%F %T", true, Instant, 0},
        {"2023-11-14T22:13:20.1234567Z", "%FT%T.%fZ", true, Instant, 123456},
        {"2023-11-14T22:13:20.0000Z", "%FT%T.%fZ", true, Instant, 0},
        {"2023-11-14T22:13:20.05Z", "%FT%T.%fZ", true, Instant, 50000},
        {"2023-11-14T22:13:20.123Z", "%FT%T.%fZ", true, Instant, 123000},
        {"2023-11-14T22:13:20.000001Z", "%FT%T.%fZ", true, Instant, 1},
        {"2023-11-14T22:13:20.500Z", "%FT%T.%fZ", true, Instant, 500000},
        {"2023-11-14T22:13:20.Z", "%FT%T.%fZ", true, Instant, 0},
        {"22:13:20.25", "%T.%f", true, 22 * 3600 + 13 * 60 + 20, 250000},
        {"75", "%f", true, 0, 750000},
        {"2023-318 22:13:20", "%Y-%j %T", true, Instant, 0},
        {"2023-11-14", "%F %T", false, 0, 0},
        {"2023-11-14T22:13:20.5X", "%FT%T.%fZ", false, 0, 0},
        {"garbage.5Z", "%FT%T.%fZ", false, 0, 0},
        {"", "%F", false, 0, 0},
        {"1969-12-31T23:59:59.5Z", "%FT%T.%fZ", true, 0, -500000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" \"" << c.format << "\"");
        // Starts from a value other than zero, so that the failing rows show the time being reset
        // and not merely left unset.
        Time t(Instant, 42);
        EXPECT_EQ(t.fromString(c.text, c.format), c.ok);
        expectSpan(t, c.seconds, c.microseconds);
        expectSpan(Time::FromString(c.text, c.format), c.seconds, c.microseconds);
    }
}

TEST(Time, FromStringWithoutSeparatorKeepsValue) {
    Time t(Instant, 42);
    // Unlike the failures in the table above, a text lacking the point before the fraction leaves
    // the old value in place. The static form has no old value and so gives the null time.
    EXPECT_FALSE(t.fromString("2023-11-14T22:13:20Z", "%FT%T.%fZ"));
    expectSpan(t, Instant, 42);
    expectSpan(Time::FromString("2023-11-14T22:13:20Z", "%FT%T.%fZ"), 0, 0);
}

TEST(Time, FromStringReadsLongInput) {
    const std::string text = "2023-11-14T22:13:20.5Z" + std::string(100, ' ') + "tail";
    const std::string format = "%FT%T.%fZ" + std::string(100, ' ') + "tail";
    Time t;
    EXPECT_TRUE(t.fromString(text, format.c_str()));
    expectSpan(t, Instant, 500000);
}

TEST(Time, IsoRoundTrip) {
    const long microseconds[] = {0, 1, 10, 500000, 123450, 999999, 100000};
    for (long usec : microseconds) {
        SCOPED_TRACE(usec);
        const Time t(Instant, usec);
        Time back;
        EXPECT_TRUE(back.fromString(t.iso(), "%FT%T.%fZ"));
        EXPECT_EQ(back, t);
    }
    for (int digits = 1; digits <= 6; ++digits) {
        const std::string withPercent = "%FT%T.%" + std::to_string(digits) + "fZ";
        const Time t(Instant, 654321);
        Time back = Time::FromString(t.toString(withPercent.c_str()).c_str(), "%FT%T.%fZ");
        EXPECT_EQ(back.seconds(), Instant);
        // Writing with fewer digits cuts the rest: with 3 digits 654321 is written as 654 and read
        // back as 654000, which is 654321 - 654321 % 1000.
        EXPECT_EQ(back.microseconds(), 654321 - 654321 % static_cast<long>(std::pow(10, 6 - digits)));
    }
}

TEST(Time, FromYearDay) {
    // Days count from 1 here, not from 0 as in get2: day 318 of 2023 is 14 November, after 304
    // days up to the end of October. Day 0 gives the null time.
    expectSpan(Time::FromYearDay(2023, 1), Time(2023, 1, 1, 0, 0, 0, 0).seconds(), 0);
    expectSpan(Time::FromYearDay(2023, 318), Time(2023, 11, 14, 0, 0, 0, 0).seconds(), 0);
    expectSpan(Time::FromYearDay(2024, 366), Time(2024, 12, 31, 0, 0, 0, 0).seconds(), 0);
    expectSpan(Time::FromYearDay(2023, 0), 0, 0);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
