// The journal's write and read as one pair: journals of no entries to a million, and entries whose
// lines are as long as a line may be, read back to the table that was written. Labelled slow: the
// million entries take some seconds.
#include <gtest/gtest.h>

#include <random>

#include "app/journal/journal.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using ReadStatus = JournalText::ReadStatus;
using Testing::TempDir;
using Testing::WriterCapture;

Time clock() { return Time(2024, 6, 1, 12, 0, 0, 0); }

/// `count` states with stream IDs of up to `idLength` characters (every one that long when
/// `longest`) and times from the year 1 to 9999, to the microsecond.
StateTable randomStates(size_t count, size_t idLength, bool longest, std::mt19937_64 &random) {
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    const int64_t first = Time(1, 1, 1, 0, 0, 0, 0).seconds(),
                  last = Time(9999, 12, 31, 23, 59, 59, 0).seconds();
    StateTable states;
    while (states.size() < count) {
        // A counter in the station code keeps the IDs apart however short the rest.
        std::string id =
            "N" + std::string(1, Letters[random() % 26]) + ".S" + std::to_string(states.size()) + ".";
        const size_t length = longest ? idLength : id.size() + 4 + random() % (idLength - id.size() - 3);
        id += std::string(1, Letters[random() % 36]) + ".";
        while (id.size() < length) id += Letters[random() % (sizeof(Letters) - 1)];
        const Time time(long(first + int64_t(random() % uint64_t(last - first + 1))),
                        long(random() % 1000000));
        states[id] = time;
    }
    return states;
}

// Whatever the journal writes reads back to the same table: journals of no entries to a million,
// and entries whose lines are as long as a line may be.
TEST(JournalPair, WhatIsWrittenReadsBackToTheSameTable) {
    TempDir dir;
    std::mt19937_64 random(7);
    const size_t longestID =
        JournalText::MaxLineBytes - 1 - Time(9999, 12, 31, 23, 59, 59, 999999).iso().size();
    const struct {
        size_t count, idLength;
        bool longest;
    } cases[] = {
        {0, 20, false}, {1, 20, false}, {1000, 40, false}, {1000000, 24, false}, {200, longestID, true}};
    for (const auto &c : cases) {
        const std::string path = dir.file("journal");
        StateTable written = randomStates(c.count, c.idLength, c.longest, random);
        written.emplace(std::string(longestID, 'L'), Time(9999, 12, 31, 23, 59, 59, 999999));
        const TimeSpan threshold(86400.0);
        Journal(written, path, threshold, clock).write();

        // Up to the year 9999 no state is too far ahead here; those before 1970 are warned about.
        const TimeSpan wide(1e12);
        StateTable read;
        WriterCapture writers;
        ASSERT_EQ(Journal(read, path, wide, clock).read(), ReadStatus::Read) << c.count;
        EXPECT_EQ(read.size(), written.size()) << c.count;
        EXPECT_TRUE(read == written) << c.count << " entries";
        size_t before1970 = 0;
        for (const auto &state : written) before1970 += state.second.seconds() < 0;
        EXPECT_EQ(writers.lines().size(), before1970) << c.count;
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
