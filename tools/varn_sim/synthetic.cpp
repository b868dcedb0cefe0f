/*
 * Serves generated samples as packets, addressed by sample index instead of by time. open()
 * converts the window into an index range, and the cursor walks it, one packet per next() call. A
 * MiniSEED layout goes through the packer, which decides how many samples fit; the other layouts
 * use rawPayload() with a fixed count. Values are computed from the stream ID and the index, so
 * where a packet starts does not change its samples.
 */
#include "tools/varn_sim/synthetic.h"

#include <cstring>

#include "client/byteorder.h"
#include "tools/varn_sim/mseedpacker.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// `size` may be at most 8, the length of the buffer.
void putLittleEndian(std::string &out, uint64_t bits, int size) {
    unsigned char bytes[8];
    storeLittleEndian(bits, size, bytes);
    out.append(reinterpret_cast<const char *>(bytes), size_t(size));
}

// Copies the bit pattern without converting the number; T and Bits must have the same size. memcpy
// avoids the undefined behaviour of reading through a cast pointer.
template <typename T, typename Bits>
Bits bitsOf(T value) {
    Bits bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint64_t sampleBits(DataType type, int64_t value) {
    switch (type) {
        case DOUBLE:
            return bitsOf<double, uint64_t>(static_cast<double>(value));
        case FLOAT:
            return bitsOf<float, uint32_t>(static_cast<float>(value));
        default:
            return static_cast<uint64_t>(value);  // integers keep their low bytes
    }
}

class SyntheticCursor : public Cursor {
public:
    // The cursor keeps a reference to the stream's definition, so the stream must outlive it. A
    // null packer marks the layouts that rawPayload() serves.
    SyntheticCursor(const StreamDefinition &definition, bool bigEndian, int64_t k, int64_t end)
        : definition(definition), k(k), end(end) {
        if (definition.layout == Layout::MiniSEED) packer.reset(new MSeedPacker(definition, bigEndian));
    }

    const Record *next() override {
        int64_t available = end - k;
        if (available <= 0) return nullptr;
        int64_t count;
        if (packer) {
            count = packer->pack(k, available, record.payload);
            // Without packed samples `k` could not move on, so the cursor ends here.
            if (count <= 0) return nullptr;
        } else {
            // The last packet may be short: 120 samples at 50 per packet go out as 50, 50 and 20.
            count = std::min<int64_t>(available, definition.samplesPerPacket);
            record.payload = rawPayload(definition, k, count);
        }
        record.start = sampleTime(definition.rate, k);
        k += count;
        // Taken after `k` has moved, so a record ends exactly where the next one starts.
        record.end = sampleTime(definition.rate, k);
        return &record;
    }

private:
    const StreamDefinition &definition;
    std::unique_ptr<MSeedPacker> packer;
    int64_t k;    ///< next sample index
    int64_t end;  ///< first sample index not served
    Record record;
};

}  // namespace

SyntheticStream::SyntheticStream(const StreamDefinition &definition, bool bigEndian)
    : definition(definition), bigEndian(bigEndian) {}

std::string SyntheticStream::description() const {
    return "SFREQ:" + std::to_string(definition.rate.numerator) + "/" +
           std::to_string(definition.rate.denominator) + ", UOM:" + definition.uom +
           ", FMT:" + definition.format;
}

std::unique_ptr<Cursor> SyntheticStream::open(int64_t start, int64_t end, int64_t begin) const {
    int64_t first = firstSampleAt(definition.rate, start ? start : begin);
    // An open end skips the conversion and becomes the largest index. Otherwise `last` is the
    // first sample at or after `end`, which is itself not served.
    int64_t last = end == OpenEnd ? std::numeric_limits<int64_t>::max() : firstSampleAt(definition.rate, end);
    return std::unique_ptr<Cursor>(new SyntheticCursor(definition, bigEndian, first, last));
}

std::string rawPayload(const StreamDefinition &definition, int64_t k, int64_t count) {
    std::string payload;
    int size = dataTypeSize(definition.sampleType);
    payload.reserve(12 + count * size);
    int64_t t = sampleTime(definition.rate, k);
    int64_t seconds = t / 1000000, micros = t % 1000000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 microsecond becomes
    // second -1 and 999999 microseconds.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    putLittleEndian(payload, static_cast<uint64_t>(seconds), 8);
    putLittleEndian(payload, static_cast<uint64_t>(micros), 4);
    int64_t base = sampleBase(definition.streamID);
    for (int64_t i = 0; i < count; ++i)
        putLittleEndian(payload, sampleBits(definition.sampleType, sampleValue(base, k + i)), size);
    return payload;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
