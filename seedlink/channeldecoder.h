// Reads plugin-channel packets back from a descriptor: the one decoder of the channel format, used by
// channel_reader and by the tests of the writers alike. Malformed input is a result, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

enum class DecodeStatus {
    Packet,       ///< a whole, valid packet was read
    End,          ///< the input ended between two packets
    Truncated,    ///< the input ended inside a packet
    UnknownType,  ///< the packet type is none of 8 to 13
    BadSize,      ///< the data size is one that the packet type cannot carry
    ReadFailed,   ///< the descriptor reported an error
};

/// One decoded packet. The payload buffer holds the largest payload the format allows.
struct ChannelPacket {
    PluginHeader header;
    unsigned char payload[PluginMaxSamples * sizeof(int32_t)];
    size_t payloadSize;  ///< bytes

    /// Samples in the payload of a raw packet (payloadSize / 4).
    int sampleCount() const { return int(payloadSize / sizeof(int32_t)); }
    /// Sample `index` of the payload, in host byte order; index must be below sampleCount().
    int32_t sample(int index) const;
    /// Station or channel field up to its first zero byte, at most 10 bytes.
    static std::string name(const char (&field)[PluginNameSize]);
};

/// The name of a packet type ("RawWithTime" ...), or null for a type the format does not know.
const char *packetTypeName(int32_t type);

/// Checks a header's type and data size. On Packet, `payloadBytes` is the payload that follows it.
DecodeStatus checkHeader(const PluginHeader &header, size_t &payloadBytes);

/// Decodes consecutive packets from a descriptor that it reads but does not own.
class ChannelDecoder {
public:
    explicit ChannelDecoder(int fd) : fd(fd), position(0), failure(DecodeStatus::Packet) {}

    /// Reads the next packet into `packet`. After any status other than Packet and End the decoder
    /// stays where it stopped, returns the same status again and error() says why. Interrupted reads
    /// are resumed.
    DecodeStatus next(ChannelPacket &packet);

    /// Bytes consumed so far.
    uint64_t offset() const { return position; }
    /// What stopped the decoding, with the byte offset of the packet concerned; empty until then.
    const std::string &error() const { return message; }

private:
    /// Reads until `size` bytes arrived or the input ended; returns the bytes read, or -1 on error.
    long readFully(void *buffer, size_t size);
    DecodeStatus fail(DecodeStatus status, const char *format, ...) __attribute__((format(printf, 3, 4)));

    int fd;
    uint64_t position;
    DecodeStatus failure;  ///< Packet while no error occurred
    std::string message;
};

}  // namespace VARN
}  // namespace Orvik
