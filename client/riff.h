// Chunk readers of the RIFF unit: a chunk's content is read from a stream buffer into storage the
// caller owns, skipping what is not wanted so that the stream ends up behind the chunk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ios>
#include <streambuf>
#include <vector>

#include "client/bulkread.h"

namespace Orvik {
namespace VARN {
namespace RIFF {

class Chunk {
public:
    virtual ~Chunk();
    /// Reads a chunk whose content is `size` bytes; false when the content could not be read.
    virtual bool get(std::streambuf &input, int size) = 0;
    /// Size in bytes of what the chunk holds.
    virtual int chunkSize() const = 0;
};

/// Reads elements of N bytes (1, 2, 4 or 8) into a byte vector (of any allocator); with `swap` the
/// bytes of every element are reversed, otherwise they stay in wire order.
template <int N, bool swap, typename Target = std::vector<char>>
class VectorChunk : public Chunk {
public:
    /// Reads every element of the chunk.
    explicit VectorChunk(Target &target) : target(target) {}
    /// Skips `startOffset` elements, then reads `count` (all when negative).
    VectorChunk(Target &target, int32_t startOffset, int32_t count)
        : target(target), startOffset(startOffset), count(count) {}

    /// False, with nothing read or skipped, when `count` exceeds the elements of the chunk; false when
    /// fewer bytes arrive than wanted (the vector then holds the bytes that did). Trailing bytes of the
    /// chunk that are not read are skipped.
    bool get(std::streambuf &input, int size) override {
        size = std::max(size, 0);
        int64_t n = size / N;
        if (count >= 0) {
            if (count > n) return false;
            n = count;
        }
        int64_t skipped = 0;
        if (startOffset > 0) {
            skipped = int64_t(startOffset) * N;
            if (input.pubseekoff(skipped, std::ios_base::cur, std::ios_base::in) < 0) return false;
        }
        bool complete = bulkRead(input, target, size_t(n * N)) == size_t(n * N);
        if (swap) {
            for (size_t i = 0; i + N <= target.size(); i += N) std::reverse(&target[i], &target[i] + N);
        }
        int64_t rest = int64_t(size) - skipped - int64_t(target.size());
        if (rest > 0) input.pubseekoff(rest, std::ios_base::cur, std::ios_base::in);
        return complete;
    }

    int chunkSize() const override { return static_cast<int>(target.size()); }

private:
    /// Not owned.
    Target &target;
    /// Elements to skip before reading; -1 when not given.
    int32_t startOffset = -1;
    /// Elements to read; -1 reads all that the chunk holds.
    int32_t count = -1;
};

}  // namespace RIFF
}  // namespace VARN
}  // namespace Orvik
