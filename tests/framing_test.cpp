// The packet framing: the 6-byte header in both directions, response lines with their four results,
// and the skipping of payload bytes, over the socket stream buffer as the packet loop reads it.
#include "client/framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/byteorder.h"
#include "tests/support/tricklestream.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::TrickleStream;

TEST(PacketHeader, DecodesWhatTheSimulatorSends) {
    const struct {
        uint16_t id;
        int32_t size;
    } cases[] = {
        {0, 0}, {1, 512}, {65535, 2147483647}, {258, -1}, {7, -2147483647 - 1}, {0x1234, 0x01020304}};
    for (const auto &c : cases) {
        const std::string wire = Sim::packetHeader(c.id, c.size);
        ASSERT_EQ(wire.size(), size_t(PacketHeader::Size));
        const PacketHeader header =
            PacketHeader::decode(reinterpret_cast<const unsigned char *>(wire.data()));
        EXPECT_EQ(header.requestID, c.id) << c.id;
        EXPECT_EQ(header.payloadSize, c.size) << c.id;
        unsigned char back[PacketHeader::Size];
        header.encode(back);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(back), sizeof(back)), wire) << c.id;
    }
    // Least significant byte first, whatever the host.
    const std::string wire = Sim::packetHeader(0x0102, 0x03040506);
    EXPECT_EQ(wire, std::string("\x02\x01\x06\x05\x04\x03", 6));
}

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

TEST(ByteOrder, LoadsAndStoresLittleEndianFieldsOfEveryWidth) {
    const unsigned char bytes[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0xF1};
    EXPECT_EQ(loadLE16(bytes), 0x7788u);
    EXPECT_EQ(loadLE32(bytes), 0x55667788u);
    EXPECT_EQ(loadLE64(bytes), 0xF122334455667788ull);
    EXPECT_EQ(int64_t(loadLE64(bytes)), int64_t(0xF122334455667788ull)) << "negative seconds keep their sign";
    EXPECT_EQ(loadLittleEndian(bytes, 3), 0x667788u);
    unsigned char out[8] = {};
    storeLittleEndian(0xF122334455667788ull, 8, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 8),
              std::string(reinterpret_cast<const char *>(bytes), 8));
    unsigned char two[3] = {0, 0, 0xAA};
    storeLE16(0xBEEF, two);
    EXPECT_EQ(two[0], 0xEF);
    EXPECT_EQ(two[1], 0xBE);
    EXPECT_EQ(two[2], 0xAA) << "nothing beyond the field is written";
    // Samples as the wire carries them become host-order words of the same values.
    unsigned char wire[8];
    storeLE32(0x01020304u, wire);
    storeLE32(uint32_t(-5), wire + 4);
    int32_t words[2];
    std::memcpy(words, wire, sizeof(words));
    littleEndianToHost32(words, 2);
    EXPECT_EQ(words[0], 0x01020304);
    EXPECT_EQ(words[1], -5);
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
