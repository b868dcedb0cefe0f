// Little-endian fields, the byte order of everything on the VARN wire: loaded from and stored to
// byte arrays, so that alignment and the host's own byte order never matter.
#pragma once

#include <cstdint>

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

inline uint16_t loadLE16(const unsigned char *in) { return uint16_t(loadLittleEndian(in, 2)); }
inline uint32_t loadLE32(const unsigned char *in) { return uint32_t(loadLittleEndian(in, 4)); }
inline uint64_t loadLE64(const unsigned char *in) { return loadLittleEndian(in, 8); }
inline void storeLE16(uint16_t value, unsigned char *out) { storeLittleEndian(value, 2, out); }
inline void storeLE32(uint32_t value, unsigned char *out) { storeLittleEndian(value, 4, out); }

}  // namespace VARN
}  // namespace Orvik
