// The records held back after a stream is asked for again: those that end at or before the end of
// the last record passed on, until the first that ends after it, for each request ID on its own.
#include "app/repeatfilter.h"

#include <gtest/gtest.h>

namespace Orvik {
namespace VARN {
namespace {

const Time PassedOn(2024, 1, 1, 0, 0, 10, 250000);

Time after(long microseconds) { return PassedOn + TimeSpan(0, microseconds); }

TEST(RepeatFilter, HoldsBackUpToTheLastRecordPassedOnUntilTheFirstAfterIt) {
    const struct {
        const char *name;
        Time end;
        bool repeated;
        Time untilAfter;  ///< what the filter holds back after the record
    } records[] = {
        {"a record of the second before", after(-250000), true, PassedOn},
        {"one a microsecond short", after(-1), true, PassedOn},
        {"one that ends with it, to the microsecond", PassedOn, true, PassedOn},
        {"a record whose header could not be read", Time(), false, PassedOn},
        {"still held back after it", after(-100), true, PassedOn},
        {"the first that ends after it", after(1), false, Time()},
        {"earlier ones pass from then on", after(-500000), false, Time()},
    };
    RepeatFilter filter;
    filter.arm(7, PassedOn);
    EXPECT_EQ(filter.until(7), PassedOn);
    for (const auto &r : records) {
        EXPECT_EQ(filter.repeated(7, r.end), r.repeated) << r.name;
        EXPECT_EQ(filter.until(7), r.untilAfter) << r.name;
    }
}

TEST(RepeatFilter, EachIDOnItsOwnAndNothingHeldBackWithoutATime) {
    RepeatFilter filter;
    filter.arm(65535, PassedOn);
    filter.arm(3, Time());
    filter.arm(-1, PassedOn);
    filter.arm(65536, PassedOn);
    EXPECT_TRUE(filter.repeated(65535, PassedOn));
    EXPECT_FALSE(filter.repeated(3, after(-1000000))) << "a stream without a record passed on";
    EXPECT_FALSE(filter.repeated(4, after(-1000000))) << "an ID never armed";
    EXPECT_FALSE(filter.repeated(-1, after(-1000000)));
    EXPECT_FALSE(filter.repeated(65536, after(-1000000)));
    EXPECT_TRUE(filter.repeated(65535, after(-1))) << "other IDs leave it armed";

    filter.arm(65535, after(-1000000));
    EXPECT_FALSE(filter.repeated(65535, after(-2))) << "arming again replaces the time";
    filter.arm(65535, PassedOn);
    filter.clear();
    EXPECT_FALSE(filter.repeated(65535, after(-1))) << "a new session's IDs are new";
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
