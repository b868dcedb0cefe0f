// Fuzz target for the plugin channel decoder: any byte stream as a SeedLink server would read it from
// descriptor 63. Decoding must account for every byte and stop for good at the first bad packet.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/support/fuzzinput.h"
#include "seedlink/channeldecoder.h"

using namespace Orvik::VARN;

namespace {

// One memory file for all runs: the decoder reads a descriptor, and a pipe could not hold every input.
int memoryFile() {
    static const int fd = memfd_create("channel", MFD_CLOEXEC);
    return fd;
}

bool load(const uint8_t *data, size_t size) {
    const int fd = memoryFile();
    return fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == ssize_t(size) &&
           lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FUZZ_CHECK(load(data, size));
    ChannelDecoder decoder(memoryFile());
    ChannelPacket packet;
    uint64_t consumed = 0;
    DecodeStatus status;
    while ((status = decoder.next(packet)) == DecodeStatus::Packet) {
        size_t payloadBytes = 0;
        FUZZ_CHECK(checkHeader(packet.header, payloadBytes) == DecodeStatus::Packet);
        FUZZ_CHECK(packet.payloadSize == payloadBytes);
        FUZZ_CHECK(packetTypeName(packet.header.packetType) != nullptr);
        consumed += PluginHeaderSize + payloadBytes;
        FUZZ_CHECK(decoder.offset() == consumed);
        FUZZ_CHECK(decoder.error().empty());
    }
    switch (status) {
        case DecodeStatus::End:
            FUZZ_CHECK(consumed == size && decoder.error().empty());
            break;
        case DecodeStatus::Truncated:
            FUZZ_CHECK(decoder.offset() == size && consumed < size);
            break;
        case DecodeStatus::UnknownType:
        case DecodeStatus::BadSize:
            FUZZ_CHECK(decoder.offset() == consumed + PluginHeaderSize);
            break;
        default:
            FUZZ_CHECK(!"a memory file cannot fail to read");
    }
    if (status != DecodeStatus::End) {
        // A failed decoder stays where it stopped and keeps saying why.
        const std::string error = decoder.error();
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(decoder.next(packet) == status);
        FUZZ_CHECK(decoder.error() == error);
    }
    return 0;
}
