/*
 * Checks that bulkRead fills a vector with what a stream delivers, neither trusting the size asked
 * for nor disturbing memory it can reuse. The first test feeds it through a stream that hands out
 * small chunks and compares count, contents and capacity. The second uses a stream buffer that
 * records what the target held just before each write.
 */
#include "client/bulkread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <streambuf>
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
        // The pattern repeats only after 256 bytes, so most lost or misplaced chunks change the
        // contents.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
        Testing::TrickleStream in(bytes, c.chunk);
        // The three old bytes must not survive, even when nothing arrives and the target has to
        // end up empty.
        std::vector<char> target(3, 'x');
        EXPECT_EQ(bulkRead(in.buf, target, c.asked), c.got);
        EXPECT_EQ(std::string(target.begin(), target.end()), bytes.substr(0, c.got));
        // With 100 bytes available of 2000000000 asked, the capacity may reach only the larger of
        // BulkReadStep and 200, so the size asked for cannot be reserved up front.
        EXPECT_LE(target.capacity(), std::max<size_t>(BulkReadStep, 2 * c.got));
    }
}

// A buffer that held the record before is read over, not cleared first: the stream writes where the
// old bytes still are, and the buffer ends up holding exactly the new ones.
TEST(BulkRead, ReadsOverTheBytesHeldBefore) {
    class Watching : public std::streambuf {
    public:
        explicit Watching(const std::string &bytes) : bytes(bytes) {}
        std::string seen;  ///< what the target held where each read went
    protected:
        std::streamsize xsgetn(char *dest, std::streamsize n) override {
            n = std::min<std::streamsize>(n, std::streamsize(bytes.size() - at));
            // The old bytes must be saved before memcpy overwrites them.
            seen.append(dest, size_t(n));
            std::memcpy(dest, bytes.data() + at, size_t(n));
            at += size_t(n);
            return n;
        }

    private:
        std::string bytes;
        size_t at = 0;
    };
    for (size_t size : {size_t(512), size_t(100)}) {
        SCOPED_TRACE(size);
        std::vector<char> target(512, 'o');
        const char *held = target.data();
        Watching in(std::string(size, 'n'));
        EXPECT_EQ(bulkRead(in, target, size), size);
        EXPECT_EQ(in.seen, std::string(size, 'o'));
        EXPECT_EQ(std::string(target.begin(), target.end()), std::string(size, 'n'));
        // An unchanged address shows that the vector's storage was reused, not reallocated.
        EXPECT_EQ(target.data(), held);
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
