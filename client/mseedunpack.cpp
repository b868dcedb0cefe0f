// The padded copy under libmseed's record parser, and the check that the samples fit the record.
#include "client/mseedunpack.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/mseedcapacity.h"

namespace Orvik {
namespace VARN {

namespace {

// A blockette starts at a 16-bit offset and is at most 65535 bytes long (blockette 2000 gives its own
// 16-bit length), so no read of libmseed's header parsing ends further from the record's start.
constexpr size_t ReadPastEnd = 2 * 65536;

// The encoding libmseed decodes with, in the order its manual gives: one forced by the environment,
// else the record's own, else the fallback, which is Steim-1 unless the environment names another.
int effectiveEncoding(const MSRecord &header) {
    if (unpackencodingformat >= 0) return unpackencodingformat;
    if (header.encoding >= 0) return header.encoding;
    return unpackencodingfallback >= 0 ? unpackencodingfallback : DE_STEIM1;
}

}  // namespace

int unpackRecord(const char *record, size_t size, MSRecord **parsed, bool decode) {
    // The copy is kept from call to call and is zero behind the bytes it last held, so only those
    // need clearing: zeroing all of the padding for each record costs more than decoding it.
    static thread_local std::vector<char> copy;
    static thread_local size_t held = 0;
    if (copy.size() < size + ReadPastEnd) copy.resize(size + ReadPastEnd, '\0');
    if (held > size) std::memset(copy.data() + size, 0, held - size);
    if (size) std::memcpy(copy.data(), record, size);
    held = size;
    int result = msr_unpack(copy.data(), static_cast<int>(size), parsed, 0, 0);
    if (result != MS_NOERROR || !decode) return result;

    // The decoders read up to the record length that blockette 1000 gives, and some as many samples
    // as the header announces: a record that claims more than it holds is refused, not decoded.
    const MSRecord &header = **parsed;
    const int64_t dataOffset = header.fsdh->data_offset;
    if (header.reclen > int64_t(size) || dataOffset > int64_t(size)) return MS_GENERROR;
    const int64_t capacity = sampleCapacity(effectiveEncoding(header), int64_t(size) - dataOffset);
    if (capacity >= 0 && header.samplecnt > capacity) return MS_GENERROR;
    return msr_unpack(copy.data(), static_cast<int>(size), parsed, 1, 0);
}

}  // namespace VARN
}  // namespace Orvik
