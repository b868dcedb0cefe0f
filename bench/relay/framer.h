// Cuts the byte stream of a VARN session into packets, a 6-byte header (request ID uint16 LE, payload
// size int32 LE) and the payload, whatever the boundaries of the blocks in which the bytes arrive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/packetheader.h"

namespace Orvik {
namespace VARN {
namespace Bench {

class Framer {
public:
    /// Every payload is handed out with `headroom` writable bytes in front of it, where a caller can
    /// place a header of its own and write both with one call. Payloads larger than `maxPayload`
    /// bytes are refused.
    Framer(size_t headroom, size_t maxPayload) : headroom(headroom), maxPayload(maxPayload) {
        buffer.resize(headroom + maxPayload);
    }

    /// Takes the next `count` bytes and calls `handle(id, payload, size)` for every packet they
    /// complete, in order; a negative size counts as an empty payload. Returns false as soon as
    /// `handle` returns false or a header announces more than maxPayload bytes.
    template <typename Handler>
    bool feed(const char *data, size_t count, Handler &&handle) {
        while (count > 0) {
            size_t step;
            if (headerBytes < HeaderSize) {
                step = std::min(count, HeaderSize - headerBytes);
                std::memcpy(header + headerBytes, data, step);
                headerBytes += step;
                if (headerBytes == HeaderSize && !startPayload()) return false;
            } else {
                step = std::min(count, payloadSize - payloadBytes);
                std::memcpy(payload() + payloadBytes, data, step);
                payloadBytes += step;
            }
            data += step;
            count -= step;
            if (headerBytes == HeaderSize && payloadBytes == payloadSize) {
                headerBytes = 0;
                if (!handle(id, payload(), payloadSize)) return false;
            }
        }
        return true;
    }

private:
    static constexpr size_t HeaderSize = PacketHeader::Size;

    char *payload() { return buffer.data() + headroom; }

    bool startPayload() {
        const PacketHeader decoded = PacketHeader::decode(header);
        id = decoded.requestID;
        payloadSize = decoded.payloadSize < 0 ? 0 : size_t(decoded.payloadSize);
        payloadBytes = 0;
        return payloadSize <= maxPayload;
    }

    const size_t headroom;
    const size_t maxPayload;
    std::vector<char> buffer;  ///< headroom, then the payload being collected
    unsigned char header[HeaderSize];
    size_t headerBytes = 0;  ///< of the current header; HeaderSize once it is complete
    uint16_t id = 0;
    size_t payloadSize = 0;
    size_t payloadBytes = 0;  ///< collected so far
};

}  // namespace Bench
}  // namespace VARN
}  // namespace Orvik
