// Little-endian fields, the byte order of everything on the VARN wire: loaded from and stored to
// byte arrays, so that alignment and the host's own byte order never matter.
#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Orvik {
namespace VARN {

/// The unsigned value of the `bytes` bytes (1 to 8) at `in`, least significant first.
inline uint64_t loadLittleEndian(const unsigned char *in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

/// Stores the low `bytes` bytes (1 to 8) of `value` at `out`, least significant first.
inline void storeLittleEndian(uint64_t value, int bytes, unsigned char *out) {
    for (int i = 0; i < bytes; ++i, value >>= 8) out[i] = static_cast<unsigned char>(value);
}

// The fixed widths compile to one load or store (and a swap on big-endian hosts).
inline uint16_t loadLE16(const unsigned char *in) {
    uint16_t value;
    std::memcpy(&value, in, sizeof(value));
    return le16toh(value);
}
inline uint32_t loadLE32(const unsigned char *in) {
    uint32_t value;
    std::memcpy(&value, in, sizeof(value));
    return le32toh(value);
}
inline uint64_t loadLE64(const unsigned char *in) {
    uint64_t value;
    std::memcpy(&value, in, sizeof(value));
    return le64toh(value);
}
inline void storeLE16(uint16_t value, unsigned char *out) {
    value = htole16(value);
    std::memcpy(out, &value, sizeof(value));
}
inline void storeLE32(uint32_t value, unsigned char *out) {
    value = htole32(value);
    std::memcpy(out, &value, sizeof(value));
}

/// Turns `count` little-endian 32-bit words in place into host order: nothing to do, and no pass
/// over them, on a little-endian host.
inline void littleEndianToHost32(int32_t *words, size_t count) {
    if (le32toh(1u) == 1u) return;
    for (size_t i = 0; i < count; ++i)
        words[i] = int32_t(loadLE32(reinterpret_cast<const unsigned char *>(words + i)));
}

}  // namespace VARN
}  // namespace Orvik
