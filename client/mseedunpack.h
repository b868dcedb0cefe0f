// libmseed's record parser, handed a copy of the record that libmseed cannot read past: it copies a
// blockette whole by the length of its type even when the blockette runs over the record's end.
#pragma once

#include <libmseed.h>

#include <cstddef>

namespace Orvik {
namespace VARN {

/// msr_unpack of the `size` bytes (at most MAXRECLEN) at `record` (decoding the samples when `decode`), over
/// a copy that zero bytes follow. Returns msr_unpack's result and leaves `*parsed` as msr_unpack does; the
/// parsed record's `record` pointer refers to the copy, which the next call reuses: do not read through it.
int unpackRecord(const char *record, size_t size, MSRecord **parsed, bool decode);

}  // namespace VARN
}  // namespace Orvik
