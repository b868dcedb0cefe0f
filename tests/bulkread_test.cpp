#include "client/bulkread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tests/support/tricklestream.h"

namespace Orvik {
namespace VARN {
namespace {

/// A stream buffer that keeps no get area and gives its bytes through xsgetn alone, noting what the
/// target held where each read went.
class Unbuffered : public std::streambuf {
public:
    explicit Unbuffered(const std::string &bytes) : bytes(bytes) {}
    std::string seen;  ///< what the target held where each read went

protected:
    std::streamsize xsgetn(char *dest, std::streamsize n) override {
        n = std::min<std::streamsize>(n, std::streamsize(bytes.size() - at));
        seen.append(dest, size_t(n));
        std::memcpy(dest, bytes.data() + at, size_t(n));
        at += size_t(n);
        return n;
    }

private:
    std::string bytes;
    size_t at = 0;
};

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
    for (size_t size : {size_t(512), size_t(100)}) {
        SCOPED_TRACE(size);
        std::vector<char> target(512, 'o');
        const char *held = target.data();
        Unbuffered in(std::string(size, 'n'));
        EXPECT_EQ(bulkRead(in, target, size), size);
        EXPECT_EQ(in.seen, std::string(size, 'o'));
        EXPECT_EQ(std::string(target.begin(), target.end()), std::string(size, 'n'));
        EXPECT_EQ(target.data(), held);
    }
}

// Reads straight out of the get area must give what sgetn gives on a twin of the buffer, read by read:
// the same count, the same bytes, and the same bytes left for the next read, across refills of the
// socket buffer's block, its read limit and a close by the peer.
TEST(ReadBytes, GivesWhatSgetnGives) {
    struct Case {
        size_t chunk;  ///< bytes per socket read
        int limit;     ///< the read limit set before the reads; negative: none
        std::vector<size_t> reads;
    };
    const Case cases[] = {
        {512, -1, {6, 512, 6, 512, 3}}, {7, -1, {6, 512, 0, 1, 2000}}, {1, -1, {13, 1, 600}},
        {512, 600, {6, 512, 200, 5}},   {100, 10, {3, 8, 1}},          {512, 0, {1, 6}},
        {300, -1, {1500, 1}},
    };
    std::string bytes(1200, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << ", limit " << c.limit);
        Testing::TrickleStream ours(bytes, c.chunk), theirs(bytes, c.chunk);
        ours.buf.setReadLimit(c.limit);
        theirs.buf.setReadLimit(c.limit);
        for (size_t n : c.reads) {
            SCOPED_TRACE(n);
            std::string got(n, 'x'), expected(n, 'x');
            const size_t count = readBytes(ours.buf, &got[0], n);
            EXPECT_EQ(count, size_t(theirs.buf.sgetn(&expected[0], std::streamsize(n))));
            EXPECT_EQ(got, expected);
            EXPECT_EQ(ours.buf.in_avail(), theirs.buf.in_avail());
            EXPECT_EQ(ours.buf.readLimit(), theirs.buf.readLimit());
        }
    }
}

// Buffers of other kinds: one whose get area is the whole text, and one that keeps no get area and
// gives its bytes through xsgetn alone.
TEST(ReadBytes, ReadsBuffersOfOtherKinds) {
    const std::string text = "0123456789abcdef";
    std::stringbuf string(text);
    Unbuffered unbuffered(text);
    for (std::streambuf *buf :
         {static_cast<std::streambuf *>(&string), static_cast<std::streambuf *>(&unbuffered)}) {
        char first[5] = {}, rest[20] = {};
        EXPECT_EQ(readBytes(*buf, first, 4), 4u);
        EXPECT_EQ(readBytes(*buf, rest, sizeof rest), text.size() - 4);
        EXPECT_EQ(std::string(first), "0123");
        EXPECT_EQ(std::string(rest), "456789abcdef");
        EXPECT_EQ(readBytes(*buf, rest, 1), 0u);
        EXPECT_EQ(readBytes(*buf, nullptr, 0), 0u);
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
