#include "client/bulkread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tricklestream.h"

namespace Orvik {
namespace VARN {
namespace {

TEST(BulkRead, GrowsOnlyWithWhatArrives) {
    struct Case {
        size_t available, asked, got;
        size_t chunk;
    };
    const Case cases[] = {
        {100, 2000000000, 100, 7},
        {0, 10, 0, 7},
        {10, 0, 0, 7},
        {100, 50, 50, 7},
        {BulkReadStep, BulkReadStep, BulkReadStep, 512},
        {5 * BulkReadStep + 3, 2000000000, 5 * BulkReadStep + 3, 512},
        {5 * BulkReadStep + 3, 5 * BulkReadStep + 3, 5 * BulkReadStep + 3, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.available << " of " << c.asked);
        std::string bytes(c.available, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
        Testing::TrickleStream in(bytes, c.chunk);
        std::vector<char> target(3, 'x');
        EXPECT_EQ(bulkRead(in.buf, target, c.asked), c.got);
        EXPECT_EQ(std::string(target.begin(), target.end()), bytes.substr(0, c.got));
        EXPECT_LE(target.capacity(), std::max<size_t>(BulkReadStep, 2 * c.got));
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
