#include "client/roombuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace Orvik {
namespace VARN {
namespace {

// The room in front of the bytes belongs to the holder: writing there changes none of the bytes, and
// the bytes keep operator new's alignment, however the vector grows, shrinks or changes hands.
TEST(RoomBuffer, TheRoomInFrontIsApartFromTheBytes) {
    RoomBuffer buffer(512, 'b');
    for (size_t size : {size_t(512), size_t(100000), size_t(3), size_t(4096)}) {
        SCOPED_TRACE(size);
        buffer.resize(size, 'b');
        ASSERT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 16, 0u);
        std::memset(buffer.data() - BufferRoom, 'r', BufferRoom);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(size, 'b'));
        EXPECT_EQ(std::string(buffer.data() - BufferRoom, BufferRoom), std::string(BufferRoom, 'r'));
    }
    RoomBuffer other;
    other.swap(buffer);
    std::memset(other.data() - BufferRoom, 's', BufferRoom);
    EXPECT_EQ(std::string(other.begin(), other.end()), std::string(4096, 'b'));
    EXPECT_TRUE(buffer.empty());
}

TEST(RoomBuffer, SizesBeyondTheAddressSpaceAreRefused) {
    RoomAllocator<char> allocator;
    EXPECT_THROW(allocator.allocate(size_t(-1) - BufferRoom / 2), std::bad_array_new_length);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
