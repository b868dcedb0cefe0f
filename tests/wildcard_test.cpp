/*
 * Runs matchWildcard over a table of pattern, text and expected result; a match has to cover the
 * whole text, and case counts.
 */
#include "client/wildcard.h"

#include <gtest/gtest.h>

namespace Orvik {
namespace VARN {
namespace {

struct Case {
    const char *pattern;
    const char *text;
    bool match;
};

TEST(Wildcard, Table) {
    // A star also crosses dots and may stand for nothing. "a*bc" on "abcbc" matches only when the
    // star takes the first "bc", so stopping at the earliest fit fails there.
    const Case cases[] = {
        {"NN.STA..BHZ", "NN.STA..BHZ", true},
        {"NN.STA..BHZ", "NN.STA..BHN", false},
        {"NN.*.*.BHZ", "NN.STA..BHZ", true},
        {"NN.*.*.BHZ", "NN.STA.00.BHZ", true},
        {"NN.*.*.BHZ", "XX.STA..BHZ", false},
        {"*", "", true},
        {"*", "anything.at.all", true},
        {"**", "ab", true},
        {"a*", "a", true},
        {"a***", "abc", true},
        {"?", "", false},
        {"?", "a", true},
        {"??", "a", false},
        {"*.BH?", "NN.STA..BHZ", true},
        {"*.BH?", "NN.STA..BHZZ", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"a*bc", "abcbc", true},
        {"nn.*", "NN.STA..BHZ", false},
        {"", "", true},
        {"", "a", false},
        {"*a", "bbbba", true},
        {"*?a", "a", false},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports all wrong rows.
    for (const Case &c : cases)
        EXPECT_EQ(matchWildcard(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
