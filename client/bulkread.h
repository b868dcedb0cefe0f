// Bulk reads into a byte vector that grows only with the bytes that actually arrive, so that a size
// announced by a peer is never allocated before the peer has sent it.
#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace Orvik {
namespace VARN {

/// Bytes by which a bulk read grows its target at least; each further step is as large as what has
/// arrived so far, so the target never grows beyond twice the bytes received plus one step (or the
/// size it had before).
constexpr size_t BulkReadStep = 32 * 1024;

/// Replaces the content of `target` with up to `count` bytes read from `buf`, over the bytes it held
/// (which are not cleared first). Returns the number of bytes that arrived; `target` then has exactly
/// that size.
size_t bulkRead(std::streambuf &buf, std::vector<char> &target, size_t count);

}  // namespace VARN
}  // namespace Orvik
