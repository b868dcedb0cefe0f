/*
 * Drives ChannelDecoder with hand-made byte streams and checks the status, the packets delivered
 * before it, the error text and the byte offset. Most tests build their input with one helper
 * whose header and payload can disagree, then decode it to the end. Two use the decoder directly
 * on a descriptor, to follow it call by call and to make a read fail.
 */
#include "seedlink/channeldecoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/channelpipe.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::decodeBytes;

/// A header with the given type and data size, followed by `payload` bytes of filler.
std::string packet(int32_t type, int32_t size, size_t payload) {
    // The payload length is independent of the size in the header, so a test can build packets
    // that are cut short or that lie about their size.
    PluginHeader header;
    // Clearing the whole header keeps unset fields at zero and ends the three-letter station name
    // with a null byte.
    std::memset(&header, 0, sizeof(header));
    header.packetType = type;
    header.dataSize = size;
    std::memcpy(header.station, "STA", 3);
    return std::string(reinterpret_cast<const char *>(&header), sizeof(header)) + std::string(payload, 'p');
}

TEST(ChannelDecoder, AcceptsEveryTypeAtItsSizeLimits) {
    // The payload follows from type and size: raw packets count samples, so 1000 of them take 4000
    // bytes, while LogText and MSEEDRecord count bytes. RawNoData carries only a count, so even
    // INT_MAX is allowed and nothing follows it.
    const struct {
        int32_t type;
        int32_t size;
        size_t payload;
    } cases[] = {
        {RawWithTime, 0, 0}, {RawWithTime, 1000, 4000}, {RawContinued, 1, 4}, {RawContinued, 1000, 4000},
        {RawNoData, 0, 0},   {RawNoData, INT_MAX, 0},   {Flush, 0, 0},        {LogText, 0, 0},
        {LogText, 447, 447}, {MSEEDRecord, 512, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(packetTypeName(c.type)) + " " + std::to_string(c.size));
        // The Flush packet behind it shows that exactly the right payload was consumed: one byte
        // too many or too few would misalign its header.
        const std::string bytes = packet(c.type, c.size, c.payload) + packet(Flush, 0, 0);
        std::vector<ChannelPacket> packets;
        std::string error;
        ASSERT_EQ(decodeBytes(bytes, packets, &error), DecodeStatus::End) << error;
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0].header.packetType, c.type);
        EXPECT_EQ(packets[0].payloadSize, c.payload);
        EXPECT_EQ(ChannelPacket::name(packets[0].header.station), "STA");
        EXPECT_EQ(packets[1].header.packetType, Flush);
        EXPECT_EQ(error, "");
    }
}

TEST(ChannelDecoder, MalformedInputEndsWithAStatusAndMessage) {
    const std::string good = packet(RawWithTime, 3, 12);  // 72 bytes
    // Type is judged before size, and size before payload: 1001 samples are a bad size even though
    // all 4004 bytes are there. 0x0d000000 is the known type 13 with its bytes reversed, and it is
    // not accepted as such. The offset in a message is where the faulty packet starts, so it is 72
    // behind one good packet. Empty input is a normal end without a message.
    const struct {
        std::string bytes;
        DecodeStatus status;
        size_t packetsBefore;
        const char *error;
    } cases[] = {
        {"", DecodeStatus::End, 0, ""},
        {std::string(30, 'x'), DecodeStatus::Truncated, 0,
         "truncated packet at byte 0: 30 of 60 header bytes"},
        {good + good.substr(0, 59), DecodeStatus::Truncated, 1,
         "truncated packet at byte 72: 59 of 60 header bytes"},
        {good.substr(0, 68), DecodeStatus::Truncated, 0,
         "truncated RawWithTime packet at byte 0: 8 of 12 payload bytes"},
        {packet(MSEEDRecord, 512, 0), DecodeStatus::Truncated, 0,
         "truncated MSEEDRecord packet at byte 0: 0 of 512 payload bytes"},
        {good + packet(7, 0, 0), DecodeStatus::UnknownType, 1, "unknown packet type 7 at byte 72"},
        {packet(0, 0, 0), DecodeStatus::UnknownType, 0, "unknown packet type 0 at byte 0"},
        {packet(14, 0, 0), DecodeStatus::UnknownType, 0, "unknown packet type 14 at byte 0"},
        {packet(-1, 0, 0), DecodeStatus::UnknownType, 0, "unknown packet type -1 at byte 0"},
        {packet(0x0d000000, 512, 512), DecodeStatus::UnknownType, 0,
         "unknown packet type 218103808 at byte 0"},
        {packet(RawWithTime, 1001, 4004), DecodeStatus::BadSize, 0,
         "impossible data size 1001 for a RawWithTime packet at byte 0"},
        {packet(RawWithTime, -1, 0), DecodeStatus::BadSize, 0,
         "impossible data size -1 for a RawWithTime packet at byte 0"},
        {packet(RawContinued, INT_MIN, 0), DecodeStatus::BadSize, 0,
         "impossible data size -2147483648 for a RawContinued packet at byte 0"},
        {packet(RawNoData, -5, 0), DecodeStatus::BadSize, 0,
         "impossible data size -5 for a RawNoData packet at byte 0"},
        {packet(Flush, 1, 0), DecodeStatus::BadSize, 0,
         "impossible data size 1 for a Flush packet at byte 0"},
        {packet(LogText, 448, 448), DecodeStatus::BadSize, 0,
         "impossible data size 448 for a LogText packet at byte 0"},
        {good + packet(MSEEDRecord, 511, 511), DecodeStatus::BadSize, 1,
         "impossible data size 511 for a MSEEDRecord packet at byte 72"},
        {packet(MSEEDRecord, 4096, 4096), DecodeStatus::BadSize, 0,
         "impossible data size 4096 for a MSEEDRecord packet at byte 0"},
    };
    for (const auto &c : cases) {
        std::vector<ChannelPacket> packets;
        std::string error;
        EXPECT_EQ(decodeBytes(c.bytes, packets, &error), c.status) << c.error;
        // Packets decoded before the error stay in the result; the faulty one is not added.
        EXPECT_EQ(packets.size(), c.packetsBefore) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(ChannelDecoder, StaysAtItsErrorAndCountsBytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bytes = packet(Flush, 0, 0) + packet(LogText, 4, 4) + packet(99, 0, 0);
    // All 184 bytes are written before reading starts; they fit in the pipe's buffer, so the write
    // does not block and no second thread is needed.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // Without a writer left, a read past the last byte would report the end instead of waiting
    // forever.
    close(fds[1]);
    ChannelDecoder decoder(fds[0]);
    ChannelPacket p;
    EXPECT_EQ(decoder.next(p), DecodeStatus::Packet);
    EXPECT_EQ(decoder.offset(), 60u);
    EXPECT_EQ(decoder.next(p), DecodeStatus::Packet);
    // 60 bytes for the Flush packet, then 60 + 4 for the log packet.
    EXPECT_EQ(decoder.offset(), 124u);
    EXPECT_EQ(decoder.next(p), DecodeStatus::UnknownType);
    // Asking again repeats the error and reads nothing more. The offset stays at 184, past the
    // rejected header, while the message names byte 124, where that header starts.
    EXPECT_EQ(decoder.next(p), DecodeStatus::UnknownType);
    EXPECT_EQ(decoder.offset(), 184u);
    EXPECT_EQ(decoder.error(), "unknown packet type 99 at byte 124");
    close(fds[0]);
}

TEST(ChannelDecoder, ReadErrorsAreResults) {
    // Descriptor -1 is never open, so the first read fails with EBADF, whose system text ends the
    // message.
    ChannelDecoder decoder(-1);
    ChannelPacket p;
    EXPECT_EQ(decoder.next(p), DecodeStatus::ReadFailed);
    EXPECT_EQ(decoder.error(), "cannot read packet at byte 0: Bad file descriptor");
}

// Random bytes, and random headers of known types with random sizes, never crash the decoder: it
// ends with End or an error after whole packets that lie inside the input.
TEST(ChannelDecoder, ArbitraryInputEndsCleanly) {
    std::mt19937 random(20240101);
    for (int round = 0; round < 500; ++round) {
        std::string bytes;
        // Zero to three pieces; with none, the input is empty and must end normally.
        const int pieces = int(random() % 4);
        for (int i = 0; i < pieces; ++i) {
            if (random() % 2) {
                // Types run from 8 to 13, sizes from -100 to 1099 and payloads from 0 to 4999
                // bytes. Size and payload are drawn separately, so they seldom agree and the
                // decoder often meets the next header at the wrong place.
                bytes += packet(int32_t(8 + random() % 6), int32_t(random() % 1200) - 100, random() % 5000);
            } else {
                std::string noise(random() % 700, '\0');
                for (char &b : noise) b = char(random());
                bytes += noise;
            }
        }
        std::vector<ChannelPacket> packets;
        std::string error;
        DecodeStatus status = decodeBytes(bytes, packets, &error);
        size_t used = 0;
        // Adds up the bytes that the delivered packets stand for, to compare with the input.
        for (const ChannelPacket &p : packets) used += sizeof(p.header) + p.payloadSize;
        EXPECT_LE(used, bytes.size());
        if (status == DecodeStatus::End) {
            // A normal end is allowed only on a packet boundary, so every input byte must belong
            // to a delivered packet.
            EXPECT_EQ(used, bytes.size());
        } else {
            // Packet is the result of a single step, not a way for the whole input to end.
            EXPECT_NE(status, DecodeStatus::Packet);
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
