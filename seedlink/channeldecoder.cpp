// Decoding of the plugin channel: header checks by packet type, and reading whole packets.
#include "seedlink/channeldecoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Orvik {
namespace VARN {

namespace {

/// The longest log payload: the writer's text limit plus its CR LF.
constexpr int32_t MaxLogPayload = PluginMaxLogText + 2;

}  // namespace

int32_t ChannelPacket::sample(int index) const {
    int32_t value;
    // The payload is a plain byte array, so the four bytes are copied out instead of being read
    // through an int32_t pointer, which would need alignment. Index 3 copies bytes 12 to 15.
    std::memcpy(&value, payload + size_t(index) * sizeof(value), sizeof(value));
    return value;
}

std::string ChannelPacket::name(const char (&field)[PluginNameSize]) {
    // A name that fills the whole field has no zero byte, so the search for one is bounded by the
    // field size.
    return std::string(field, strnlen(field, PluginNameSize));
}

const char *packetTypeName(int32_t type) {
    switch (type) {
        case RawWithTime:
            return "RawWithTime";
        case RawContinued:
            return "RawContinued";
        case RawNoData:
            return "RawNoData";
        case Flush:
            return "Flush";
        case LogText:
            return "LogText";
        case MSEEDRecord:
            return "MSEEDRecord";
        default:
            return nullptr;
    }
}

DecodeStatus checkHeader(const PluginHeader &header, size_t &payloadBytes) {
    const int32_t size = header.dataSize;
    bool fits;
    size_t bytes = 0;
    switch (header.packetType) {
        case RawWithTime:
        case RawContinued:
            fits = size >= 0 && size <= PluginMaxSamples;
            // For raw packets the data size counts samples, not bytes: a size of 100 means a
            // payload of 400 bytes.
            bytes = size_t(size) * sizeof(int32_t);
            break;
        case RawNoData:
            // Any non-negative size passes, but `bytes` stays 0: no payload follows this header,
            // whatever its size says.
            fits = size >= 0;
            break;
        case Flush:
            fits = size == 0;
            break;
        case LogText:
            fits = size >= 0 && size <= MaxLogPayload;
            bytes = size_t(size);
            break;
        case MSEEDRecord:
            fits = size == PluginRecordSize;
            bytes = PluginRecordSize;
            break;
        default:
            payloadBytes = 0;
            return DecodeStatus::UnknownType;
    }
    // A negative size has become a huge unsigned value in `bytes` by now; it is dropped here
    // because `fits` is false.
    payloadBytes = fits ? bytes : 0;
    return fits ? DecodeStatus::Packet : DecodeStatus::BadSize;
}

long ChannelDecoder::readFully(void *buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, static_cast<char *>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of input is not an error here: the short count lets next() tell a clean end (0
        // bytes) from a cut packet.
        if (n == 0) break;
        got += size_t(n);
        // Counted per read, so offset() also includes the bytes of a packet that was only partly
        // read.
        position += uint64_t(n);
    }
    return long(got);
}

DecodeStatus ChannelDecoder::fail(DecodeStatus status, const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    message = text;
    // Makes the failure permanent: next() tests this field first and reads nothing more once it is
    // set.
    failure = status;
    return status;
}

DecodeStatus ChannelDecoder::next(ChannelPacket &packet) {
    if (failure != DecodeStatus::Packet) return failure;
    // Kept before any read moves `position`, so that messages give the offset where the packet
    // begins.
    const unsigned long long start = position;

    long got = readFully(&packet.header, sizeof(packet.header));
    if (got < 0)
        return fail(DecodeStatus::ReadFailed, "cannot read packet at byte %llu: %s", start, strerror(errno));
    // End is not stored as a failure, so a later call tries the descriptor again.
    if (got == 0) return DecodeStatus::End;
    if (size_t(got) < sizeof(packet.header))
        return fail(DecodeStatus::Truncated, "truncated packet at byte %llu: %ld of %d header bytes", start,
                    got, PluginHeaderSize);

    const int32_t type = packet.header.packetType;
    size_t payloadBytes;
    DecodeStatus status = checkHeader(packet.header, payloadBytes);
    if (status == DecodeStatus::UnknownType)
        return fail(status, "unknown packet type %d at byte %llu", int(type), start);
    // The type is a known one from here on, so packetTypeName() cannot hand a null pointer to %s.
    if (status == DecodeStatus::BadSize)
        return fail(status, "impossible data size %d for a %s packet at byte %llu",
                    int(packet.header.dataSize), packetTypeName(type), start);

    // With no payload to read this returns 0 without touching the descriptor, and the length check
    // below passes.
    got = readFully(packet.payload, payloadBytes);
    if (got < 0)
        return fail(DecodeStatus::ReadFailed, "cannot read %s packet at byte %llu: %s", packetTypeName(type),
                    start, strerror(errno));
    if (size_t(got) < payloadBytes)
        return fail(DecodeStatus::Truncated, "truncated %s packet at byte %llu: %ld of %zu payload bytes",
                    packetTypeName(type), start, got, payloadBytes);
    // Set only for a whole packet; after any other status `packet` may pair a new header with the
    // previous payload size.
    packet.payloadSize = payloadBytes;
    return DecodeStatus::Packet;
}

}  // namespace VARN
}  // namespace Orvik
