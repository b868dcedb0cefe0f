// The 6-byte packet header in both directions, as the simulator writes it.
#include "client/packetheader.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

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

}  // namespace
}  // namespace VARN
}  // namespace Orvik
