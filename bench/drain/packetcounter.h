// Counts plugin-channel packets in a byte stream that arrives in chunks of any size, checking each
// header as the channel decoder does but skipping payloads unread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {
namespace Bench {

class PacketCounter {
public:
    /// Takes the next `count` bytes. False at the first header the channel format does not allow;
    /// the counter then takes nothing more.
    bool feed(const char *data, size_t count);

    /// True when the bytes so far end between two packets.
    bool atBoundary() const { return headerBytes == 0 && payloadLeft == 0; }

    uint64_t packets = 0;
    /// Packets that begin a record: MSEEDRecord and RawWithTime.
    uint64_t records = 0;
    uint64_t bytes = 0;

private:
    bool broken = false;
    PluginHeader header;
    size_t headerBytes = 0;  ///< of the header being collected
    size_t payloadLeft = 0;  ///< of the current packet's payload
};

}  // namespace Bench
}  // namespace VARN
}  // namespace Orvik
