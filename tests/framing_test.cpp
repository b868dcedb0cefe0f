// The packet framing: the 6-byte header read only whole, response lines with their four results, and
// the skipping of payload bytes, over the socket stream buffer as the packet loop reads it.
#include "client/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/tricklestream.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::TrickleStream;

TEST(PacketHeader, IsReadOnlyWhenItArrivesWhole) {
    for (size_t length = 0; length <= 6; ++length) {
        TrickleStream stream(Sim::packetHeader(9, 100).substr(0, length), 1);
        PacketHeader header;
        EXPECT_EQ(readPacketHeader(stream.buf, header), length == 6) << length;
        if (length == 6) {
            EXPECT_EQ(header.requestID, 9);
        }
    }
}

TEST(ResponseLine, Table) {
    const std::string tooLong(200, 'x');
    const struct {
        const char *name;
        std::string bytes;
        int payloadLeft;
        LineResult result;
        std::string line;
        int taken;
    } cases[] = {
        {"line feed", "STATUS OK\nEND\n", 14, LineResult::Line, "STATUS OK", 10},
        {"last line ends with the payload", "END", 3, LineResult::Line, "END", 3},
        {"empty line", "\nEND\n", 5, LineResult::Line, "", 1},
        {"199 characters fit", std::string(199, 'y') + "\n", 200, LineResult::Line, std::string(199, 'y'),
         200},
        {"200 characters do not", tooLong + "\n", 201, LineResult::TooLong, std::string(199, 'x'), 0},
        {"cut inside the line", "STAT", 10, LineResult::Cut, "STAT", 0},
        {"cut before the line", "", 10, LineResult::Cut, "", 0},
        {"nothing where nothing was due", "", 0, LineResult::Empty, "", 0},
        {"nothing, size unknown", "", -1, LineResult::Empty, "", 0},
        {"size unknown, ended by the connection", "STATUS OK", -1, LineResult::Line, "STATUS OK", 9},
    };
    for (const auto &c : cases) {
        TrickleStream stream(c.bytes, 3);
        if (c.payloadLeft >= 0) stream.buf.setReadLimit(c.payloadLeft);
        char line[200];
        int taken = -7;
        EXPECT_EQ(readResponseLine(stream.buf, c.payloadLeft, line, sizeof(line), taken), c.result) << c.name;
        EXPECT_EQ(std::string(line), c.line) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

TEST(ResponseLine, TakesNothingBeyondItsLineFeed) {
    TrickleStream stream("ONE\nTWO\n", 8);
    char line[200];
    int taken = 0;
    ASSERT_EQ(readResponseLine(stream.buf, 8, line, sizeof(line), taken), LineResult::Line);
    EXPECT_EQ(taken, 4);
    ASSERT_EQ(readResponseLine(stream.buf, 4, line, sizeof(line), taken), LineResult::Line);
    EXPECT_EQ(std::string(line), "TWO");
}

TEST(Payload, UnreadBytesAndSkipping) {
    TrickleStream stream(std::string(10, 'a') + "NEXT", 4);
    EXPECT_LT(unreadPayload(stream.buf), 0) << "no read limit: no payload";
    stream.buf.setReadLimit(10);
    EXPECT_EQ(stream.buf.sbumpc(), 'a');
    EXPECT_EQ(unreadPayload(stream.buf), 9);
    EXPECT_TRUE(skipBytes(stream.buf, 0));
    EXPECT_TRUE(skipBytes(stream.buf, -3));
    EXPECT_EQ(unreadPayload(stream.buf), 9);
    EXPECT_TRUE(skipBytes(stream.buf, 9));
    EXPECT_EQ(unreadPayload(stream.buf), 0);
    EXPECT_FALSE(skipBytes(stream.buf, 1)) << "the payload has ended";
    stream.buf.setReadLimit(-1);
    char next[4];
    EXPECT_EQ(stream.buf.sgetn(next, 4), 4);
    EXPECT_EQ(std::string(next, 4), "NEXT") << "skipping took nothing of the next packet";
    EXPECT_FALSE(skipBytes(stream.buf, 1)) << "the connection has ended";
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
