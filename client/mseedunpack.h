// libmseed's record parser, kept within the record: it copies a blockette whole even when the blockette
// runs over the record's end, and its decoders trust the record length and sample count announced.
#pragma once

#include <libmseed.h>

#include <cstddef>

namespace Orvik {
namespace VARN {

/// msr_unpack of the `size` bytes (at most MAXRECLEN) at `record`, decoding the samples when `decode`,
/// over a copy that zero bytes follow. Returns msr_unpack's result, or MS_GENERROR without decoding
/// when the record length or the samples announced do not fit in the record. `*parsed` is left as msr_unpack
/// leaves it (the caller frees it); its `record` pointer refers to the copy, which the next call reuses.
int unpackRecord(const char *record, size_t size, MSRecord **parsed, bool decode);

}  // namespace VARN
}  // namespace Orvik
