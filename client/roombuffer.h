// Byte buffers with room in front of their first byte, where a writer can put a header of its own, so
// that header and bytes leave in one piece without a copy: the buffer a record keeps its bytes in.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace Orvik {
namespace VARN {

/// Bytes of room in front of every block that a RoomAllocator hands out; a multiple of 16, so that the
/// block keeps the alignment of operator new.
constexpr size_t BufferRoom = 64;

/// Allocates each block with BufferRoom bytes in front of it, which belong to nobody but the holder of
/// the block. Stateless: any two compare equal, and blocks move freely between containers.
template <typename T>
struct RoomAllocator {
    using value_type = T;

    RoomAllocator() = default;
    template <typename U>
    RoomAllocator(const RoomAllocator<U> &) {}

    T *allocate(size_t n) {
        if (n > (size_t(-1) - BufferRoom) / sizeof(T)) throw std::bad_array_new_length();
        return reinterpret_cast<T *>(static_cast<char *>(::operator new(n * sizeof(T) + BufferRoom)) +
                                     BufferRoom);
    }
    void deallocate(T *block, size_t) { ::operator delete(reinterpret_cast<char *>(block) - BufferRoom); }

    template <typename U>
    bool operator==(const RoomAllocator<U> &) const {
        return true;
    }
    template <typename U>
    bool operator!=(const RoomAllocator<U> &) const {
        return false;
    }
};

/// A byte vector whose storage, once it has any, has BufferRoom writable bytes in front of data().
using RoomBuffer = std::vector<char, RoomAllocator<char>>;

}  // namespace VARN
}  // namespace Orvik
