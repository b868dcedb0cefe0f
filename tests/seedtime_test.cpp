#include "client/seedtime.h"

#include <gtest/gtest.h>
#include <libmseed.h>

namespace Orvik {
namespace VARN {
namespace {

// libmseed is the reference: every year a 16-bit field can hold, with days, times of day and
// fractions at and beyond the ends of their ranges.
TEST(SeedTime, EveryYearAsLibmseedCountsIt) {
    const uint16_t days[] = {0, 1, 2, 59, 60, 61, 365, 366, 367, 1000, 65535};
    const uint8_t hours[] = {0, 12, 23, 255};
    const uint8_t minutes[] = {0, 59, 255};
    const uint8_t seconds[] = {0, 59, 60, 255};
    const uint16_t fractions[] = {0, 1, 9999, 65535};
    long compared = 0;
    for (int year = 0; year <= 65535; ++year) {
        for (uint16_t day : days) {
            BTime time{};
            time.year = uint16_t(year);
            time.day = day;
            // The fields of the time of day each through their values, the others at one of theirs.
            for (size_t i = 0; i < 4; ++i) {
                time.hour = hours[i % 4];
                time.min = minutes[i % 3];
                time.sec = seconds[i % 4];
                time.fract = fractions[i % 4];
                const int64_t theirs = ms_btime2hptime(&time);
                ASSERT_EQ(btimeMicroseconds(time), theirs)
                    << year << " day " << day << " " << int(time.hour) << ":" << int(time.min) << ":"
                    << int(time.sec) << "." << time.fract;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 65536L * 11 * 4);
}

TEST(SeedTime, KnownInstants) {
    struct Case {
        BTime time;
        int64_t micros;
    };
    const Case cases[] = {
        {{1970, 1, 0, 0, 0, 0, 0}, 0},
        {{2024, 60, 12, 0, 0, 0, 0}, 1709208000000000},
        {{2024, 60, 12, 34, 56, 0, 7890}, 1709210096789000},
        {{1969, 365, 23, 59, 59, 0, 5000}, -500000},
        {{2023, 366, 0, 0, 0, 0, 0}, 1704067200000000},  // the day after 2023's last
    };
    for (const Case &c : cases)
        EXPECT_EQ(btimeMicroseconds(c.time), c.micros) << c.time.year << " " << c.time.day;
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
