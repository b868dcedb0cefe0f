// The little-endian loads and stores of the wire format, and the samples turned into host order.
#include "client/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Orvik {
namespace VARN {
namespace {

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

}  // namespace
}  // namespace VARN
}  // namespace Orvik
