// The arithmetic UTC break-down must give exactly what gmtime_r gives, field by field, for every
// time it answers for.
#include "client/civiltime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace Orvik {
namespace VARN {
namespace {

// Every field, the zone name included, or the first that differs.
::testing::AssertionResult sameAsGmtime(time_t seconds) {
    std::tm expected{}, actual{};
    if (!gmtime_r(&seconds, &expected))
        return ::testing::AssertionFailure() << "gmtime_r failed at " << seconds;
    if (!civilTime(seconds, actual)) return ::testing::AssertionFailure() << "civilTime refused " << seconds;
    const int want[] = {expected.tm_sec,  expected.tm_min,  expected.tm_hour,
                        expected.tm_mday, expected.tm_mon,  expected.tm_year,
                        expected.tm_wday, expected.tm_yday, expected.tm_isdst};
    const int got[] = {actual.tm_sec,  actual.tm_min,  actual.tm_hour, actual.tm_mday, actual.tm_mon,
                       actual.tm_year, actual.tm_wday, actual.tm_yday, actual.tm_isdst};
    for (int i = 0; i < 9; ++i)
        if (want[i] != got[i])
            return ::testing::AssertionFailure()
                   << "field " << i << " at " << seconds << ": " << got[i] << " instead of " << want[i];
    if (expected.tm_gmtoff != actual.tm_gmtoff || std::strcmp(expected.tm_zone, actual.tm_zone) != 0)
        return ::testing::AssertionFailure() << "zone at " << seconds;
    return ::testing::AssertionSuccess();
}

struct Case {
    time_t seconds;
    int year, yday, month, day, hour, minute, second, weekday;
};

// year as in the calendar, month 1..12, yday from 0 as tm_yday counts.
const Case cases[] = {
    {0, 1970, 0, 1, 1, 0, 0, 0, 4},
    {-1, 1969, 364, 12, 31, 23, 59, 59, 3},
    {951782400, 2000, 59, 2, 29, 0, 0, 0, 2},  // a leap day of a year divisible by 400
    {951868800, 2000, 60, 3, 1, 0, 0, 0, 3},
    {1709251199, 2024, 59, 2, 29, 23, 59, 59, 4},    // the last second of a leap day
    {1735689599, 2024, 365, 12, 31, 23, 59, 59, 2},  // the last second of a leap year
    {-2203891200, 1900, 59, 3, 1, 0, 0, 0, 4},       // 1900 had no 29 February
    {-11670998400, 1600, 59, 2, 29, 0, 0, 0, 2},
    {253402300799, 9999, 364, 12, 31, 23, 59, 59, 5},
    {-62167219200, 0, 0, 1, 1, 0, 0, 0, 6},  // year 0 of the proleptic calendar
};

TEST(CivilTime, KnownDates) {
    for (const Case &c : cases) {
        std::tm tm{};
        ASSERT_TRUE(civilTime(c.seconds, tm)) << c.seconds;
        EXPECT_EQ(tm.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(tm.tm_yday, c.yday) << c.seconds;
        EXPECT_EQ(tm.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(tm.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(tm.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(tm.tm_sec, c.second) << c.seconds;
        EXPECT_EQ(tm.tm_wday, c.weekday) << c.seconds;
        EXPECT_TRUE(sameAsGmtime(c.seconds));
    }
}

TEST(CivilTime, EveryDayOfTwelveThousandYearsAsGmtime) {
    // Each day of twelve thousand years around 1970, at a second of the day that moves with the day.
    const int64_t firstDay = -6000 * 366, lastDay = 6000 * 366;
    for (int64_t day = firstDay; day <= lastDay; ++day) {
        const time_t seconds = time_t(day * 86400 + ((day * 7919) % 86400 + 86400) % 86400);
        ASSERT_TRUE(sameAsGmtime(seconds));
    }
}

TEST(CivilTime, RandomTimesOverTheWholeRangeAsGmtime) {
    std::mt19937_64 random(20240301);
    std::uniform_int_distribution<int64_t> any(-CivilTimeRange, CivilTimeRange);
    for (int i = 0; i < 200000; ++i) ASSERT_TRUE(sameAsGmtime(time_t(any(random))));
    EXPECT_TRUE(sameAsGmtime(CivilTimeRange));
    EXPECT_TRUE(sameAsGmtime(-CivilTimeRange));
}

TEST(CivilTime, RefusesTimesBeyondItsRangeAndLeavesTheFieldsAlone) {
    std::tm tm{};
    tm.tm_year = 77;
    EXPECT_FALSE(civilTime(CivilTimeRange + 1, tm));
    EXPECT_FALSE(civilTime(-CivilTimeRange - 1, tm));
    EXPECT_EQ(tm.tm_year, 77);
}

// A kept day gives what civilTime gives, whichever way the times move: on within a day, across
// midnight, back to a day before, far away and back, at the ends of the range.
TEST(CivilDay, GivesWhatCivilTimeGivesWhereverTheTimesGo) {
    std::vector<time_t> times;
    for (time_t t = 1709164790; t < 1709164790 + 3 * 86400; t += 4999) times.push_back(t);  // 28 Feb to 2 Mar
    for (time_t t = 86400 * 3; t > -86400 * 3; t -= 7777) times.push_back(t);               // back over 1970
    std::mt19937_64 random(20240229);
    std::uniform_int_distribution<int64_t> any(-CivilTimeRange, CivilTimeRange);
    for (int i = 0; i < 10000; ++i) {
        const time_t t = time_t(any(random));
        times.insert(times.end(), {t, t + 1, t - 1, t + 86399, t - 86400});
    }
    times.insert(times.end(), {CivilTimeRange, -CivilTimeRange, 0, -1, 86399, 86400});
    CivilDay day;
    for (time_t t : times) {
        if (t < -CivilTimeRange || t > CivilTimeRange) continue;
        std::tm expected{}, got{};
        ASSERT_TRUE(civilTime(t, expected));
        ASSERT_TRUE(day.breakDown(t, got)) << t;
        EXPECT_EQ(got.tm_year, expected.tm_year) << t;
        EXPECT_EQ(got.tm_yday, expected.tm_yday) << t;
        EXPECT_EQ(got.tm_hour, expected.tm_hour) << t;
        EXPECT_EQ(got.tm_min, expected.tm_min) << t;
        EXPECT_EQ(got.tm_sec, expected.tm_sec) << t;
    }
    std::tm untouched{};
    untouched.tm_year = 77;
    EXPECT_FALSE(day.breakDown(CivilTimeRange + 1, untouched));
    EXPECT_FALSE(day.breakDown(-CivilTimeRange - 1, untouched));
    EXPECT_EQ(untouched.tm_year, 77);
}

// civilSeconds and timegm on the same fields, or what differs.
::testing::AssertionResult sameAsTimegm(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const time_t expected = timegm(&tm);
    time_t actual = 0;
    if (!civilSeconds(year, month, day, hour, minute, second, actual))
        return ::testing::AssertionFailure() << "refused " << year << "-" << month << "-" << day;
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << year << "-" << month << "-" << day << " " << hour << ":" << minute << ":" << second << " gives "
           << actual << " instead of " << expected;
}

TEST(CivilSeconds, KnownDatesAreTheInverseOfTheBreakDown) {
    for (const Case &c : cases) {
        time_t seconds = 0;
        ASSERT_TRUE(civilSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second, seconds));
        EXPECT_EQ(seconds, c.seconds);
        // January the first plus the day of the year, as a miniSEED time is put together.
        ASSERT_TRUE(civilSeconds(c.year, 1, 1 + c.yday, c.hour, c.minute, c.second, seconds));
        EXPECT_EQ(seconds, c.seconds);
    }
}

TEST(CivilSeconds, CarriesFieldsOutOfRangeAsTimegm) {
    EXPECT_TRUE(sameAsTimegm(2024, 13, 1, 0, 0, 0));
    EXPECT_TRUE(sameAsTimegm(2024, 0, 0, 0, 0, 0));
    EXPECT_TRUE(sameAsTimegm(2024, -25, 1, 0, 0, 0));
    EXPECT_TRUE(sameAsTimegm(2023, 2, 29, 24, 60, 60));
    EXPECT_TRUE(sameAsTimegm(2024, 1, 1, 255, 255, 255));
    EXPECT_TRUE(sameAsTimegm(2024, 1, 65535, 0, 0, -1));
    EXPECT_TRUE(sameAsTimegm(1970, 1, 1, -999999, 999999, -999999));
    std::mt19937_64 random(19700101);
    std::uniform_int_distribution<int> year(1970 - 100000, 1970 + 100000), month(-40, 40), day(-400, 800),
        clock(-3000, 3000);
    for (int i = 0; i < 200000; ++i)
        ASSERT_TRUE(sameAsTimegm(year(random), month(random), day(random), clock(random), clock(random),
                                 clock(random)));
}

TEST(CivilSeconds, RefusesWhatOnlyTimegmCanDecide) {
    time_t seconds = 77;
    EXPECT_FALSE(civilSeconds(1970 + 100001, 1, 1, 0, 0, 0, seconds));
    EXPECT_FALSE(civilSeconds(1970 - 100001, 1, 1, 0, 0, 0, seconds));
    EXPECT_FALSE(civilSeconds(2024, 1000000, 1, 0, 0, 0, seconds));
    EXPECT_FALSE(civilSeconds(2024, 1, 1, 0, 0, -1000000, seconds));
    EXPECT_EQ(seconds, 77);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
