// The 6-byte header before every VARN payload: request ID (unsigned 16-bit) and payload size (signed
// 32-bit), both little-endian. The plugin, the simulator and the relay all frame packets with it.
#pragma once

#include <cstdint>

namespace Orvik {
namespace VARN {

struct PacketHeader {
    static constexpr int Size = 6;
    /// 0 for the server's text responses, else the stream's request ID.
    uint16_t requestID = 0;
    /// Payload bytes that follow, as the peer sent it: negative sizes included.
    int32_t payloadSize = 0;

    /// The header in the `Size` bytes at `bytes`.
    static PacketHeader decode(const unsigned char *bytes);
    /// Writes the `Size` header bytes to `bytes`.
    void encode(unsigned char *bytes) const;
};

}  // namespace VARN
}  // namespace Orvik
