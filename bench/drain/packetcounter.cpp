/*
 * Alternates between collecting a header and skipping its payload, keeping the progress of both in
 * members so that a packet may span calls.
 */
#include "bench/drain/packetcounter.h"

#include <algorithm>
#include <cstring>

#include "seedlink/channeldecoder.h"

namespace Orvik {
namespace VARN {
namespace Bench {

bool PacketCounter::feed(const char *data, size_t count) {
    if (broken) return false;
    bytes += count;
    while (count > 0) {
        if (payloadLeft > 0) {
            size_t step = std::min(count, payloadLeft);
            payloadLeft -= step;
            data += step;
            count -= step;
            continue;
        }
        // With 10 header bytes held from earlier chunks, this takes at most sizeof(header) - 10
        // more.
        size_t step = std::min(count, sizeof(header) - headerBytes);
        std::memcpy(reinterpret_cast<char *>(&header) + headerBytes, data, step);
        headerBytes += step;
        data += step;
        count -= step;
        if (headerBytes < sizeof(header)) break;
        headerBytes = 0;
        if (checkHeader(header, payloadLeft) != DecodeStatus::Packet) {
            broken = true;
            return false;
        }
        // Counted as soon as the header passes, before the payload arrives; atBoundary() tells
        // whether the last packet is whole.
        ++packets;
        records += header.packetType == MSEEDRecord || header.packetType == RawWithTime;
    }
    return true;
}

}  // namespace Bench
}  // namespace VARN
}  // namespace Orvik
