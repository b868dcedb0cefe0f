// Bulk reads into a byte vector that grows only with the bytes that actually arrive, so that a size
// announced by a peer is never allocated before the peer has sent it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <streambuf>
#include <vector>

namespace Orvik {
namespace VARN {

/// Bytes by which a bulk read grows its target at least; each further step is as large as what has
/// arrived so far, so the target never grows beyond twice the bytes received plus one step (or the
/// size it had before).
constexpr size_t BulkReadStep = 32 * 1024;

/// The get area of any stream buffer, which the standard keeps protected: a class derived from it may
/// name the members, and the pointers to them apply to every stream buffer.
class GetArea : public std::streambuf {
public:
    static char *next(std::streambuf &buf) { return (buf.*&GetArea::gptr)(); }
    static size_t visible(std::streambuf &buf) { return size_t((buf.*&GetArea::egptr)() - next(buf)); }
    static void advance(std::streambuf &buf, size_t n) { (buf.*&GetArea::gbump)(int(n)); }
};

/// readBytes once the get area holds fewer than `count` bytes.
size_t readBytesRefilling(std::streambuf &buf, char *dest, size_t count);

/// Copies up to `count` bytes from `buf` to `dest` as sgetn does, but straight out of the buffer's get
/// area, which underflow refills, without the standard loop of calls; a buffer that shows no get area
/// is read through sgetn. Returns the number of bytes copied. Inline, so that a header of a few bytes
/// costs a few moves.
inline size_t readBytes(std::streambuf &buf, char *dest, size_t count) {
    if (count == 0) return 0;  // an empty target may have no address at all
    if (GetArea::visible(buf) < count) return readBytesRefilling(buf, dest, count);
    std::memcpy(dest, GetArea::next(buf), count);
    GetArea::advance(buf, count);
    return count;
}

/// Replaces the content of `target` with up to `count` bytes read from `buf`, over the bytes it held
/// (which are not cleared first). Returns the number of bytes that arrived; `target` then has exactly
/// that size.
template <typename Allocator>
size_t bulkRead(std::streambuf &buf, std::vector<char, Allocator> &target, size_t count) {
    // The bytes the target already holds are overwritten, not cleared first: a record read into the
    // buffer of the record before it costs no zero fill.
    if (count <= BulkReadStep) {
        // One step, the usual record.
        if (target.size() < count) {
            target.reserve(count);
            target.resize(count);
        }
        const size_t got = readBytes(buf, target.data(), count);
        target.resize(got);
        return got;
    }
    size_t got = 0;
    while (got < count) {
        size_t step = std::min(count - got, std::max(BulkReadStep, got));
        if (target.size() < got + step) {
            // reserve before resize: resize alone may double the capacity beyond the step.
            target.reserve(got + step);
            target.resize(got + step);
        }
        size_t arrived = readBytes(buf, target.data() + got, step);
        got += arrived;
        if (arrived < step) break;
    }
    target.resize(got);
    return got;
}

}  // namespace VARN
}  // namespace Orvik
