// Steim decoding, written from the SEED format's description of the two compressions: per frame a
// word of 2-bit codes says what each of the other 15 words holds. Steim-1: 1 four 8-bit differences,
// 2 two 16-bit ones, 3 one 32-bit one. Steim-2: 1 four 8-bit differences; 2 and 3 are told apart by
// the word's own top two bits, 2 giving one 30-bit, two 15-bit or three 10-bit differences and 3
// five 6-bit, six 5-bit or seven 4-bit ones. Code 0 marks a word without differences.
#include "client/steimdecoder.h"

#include <endian.h>

#include <cstring>

namespace Orvik {
namespace VARN {

namespace {

constexpr int WordsPerFrame = 16;
// libmseed takes no data from within a record's fixed header.
constexpr int FixedHeaderSize = 48;
// Words 1 and 2 of the first frame hold the forward and reverse integration constants.
constexpr int FirstDataWord = 3;

template <bool Big>
uint32_t load32(const unsigned char *in) {
    uint32_t value;
    std::memcpy(&value, in, sizeof(value));
    return Big ? be32toh(value) : le32toh(value);
}

template <bool Big>
int32_t load16(const unsigned char *in) {
    uint16_t value;
    std::memcpy(&value, in, sizeof(value));
    return int16_t(Big ? be16toh(value) : le16toh(value));
}

// The `Bits`-bit field of `word` that starts `shift` bits above its least significant bit, sign
// extended.
template <int Bits>
int32_t field(uint32_t word, int shift) {
    return int32_t(word << (32 - Bits - shift)) >> (32 - Bits);
}

// Differences of one word in `out`, first first; their number, or -1 for a word of no defined kind.
// 8-bit differences are bytes in the order they are stored, whatever the word order; 16-bit ones
// halfwords in that order.
template <Steim Kind, bool Big>
int differences(unsigned code, const unsigned char *in, int32_t *out) {
    if (code == 1) {
        for (int i = 0; i < 4; ++i) out[i] = int8_t(in[i]);
        return 4;
    }
    if (Kind == Steim::One) {
        if (code == 2) {
            out[0] = load16<Big>(in);
            out[1] = load16<Big>(in + 2);
            return 2;
        }
        out[0] = int32_t(load32<Big>(in));
        return 1;
    }
    const uint32_t word = load32<Big>(in);
    const unsigned kind = word >> 30;
    if (code == 2) {
        switch (kind) {
            case 1:
                out[0] = field<30>(word, 0);
                return 1;
            case 2:
                out[0] = field<15>(word, 15);
                out[1] = field<15>(word, 0);
                return 2;
            case 3:
                for (int i = 0; i < 3; ++i) out[i] = field<10>(word, 20 - 10 * i);
                return 3;
            default:
                return -1;
        }
    }
    switch (kind) {
        case 0:
            for (int i = 0; i < 5; ++i) out[i] = field<6>(word, 24 - 6 * i);
            return 5;
        case 1:
            for (int i = 0; i < 6; ++i) out[i] = field<5>(word, 25 - 5 * i);
            return 6;
        case 2:
            for (int i = 0; i < 7; ++i) out[i] = field<4>(word, 24 - 4 * i);
            return 7;
        default:
            return -1;
    }
}

template <Steim Kind, bool Big>
bool decode(const unsigned char *data, size_t frames, int count, int32_t *samples) {
    int32_t *out = samples;
    int32_t *const end = samples + count;
    // Unsigned: the sums wrap as 32-bit integers do.
    uint32_t sum = 0;
    bool started = false;
    for (size_t f = 0; f < frames; ++f) {
        const unsigned char *frame = data + f * SteimFrameSize;
        const uint32_t codes = load32<Big>(frame);
        for (int w = f == 0 ? FirstDataWord : 1; w < WordsPerFrame; ++w) {
            const unsigned code = (codes >> (30 - 2 * w)) & 3;
            if (code == 0) continue;
            int32_t d[7];
            const int n = differences<Kind, Big>(code, frame + 4 * w, d);
            if (n < 0) return false;
            // The first difference leads from the record before to the first sample, which the
            // forward integration constant gives.
            if (!started) {
                sum = load32<Big>(data + 4) - uint32_t(d[0]);
                started = true;
            }
            const int take = end - out < n ? int(end - out) : n;
            for (int i = 0; i < take; ++i) {
                sum += uint32_t(d[i]);
                *out++ = int32_t(sum);
            }
            if (out == end) return true;
        }
    }
    return false;
}

}  // namespace

bool decodeSteim(Steim kind, const unsigned char *data, size_t size, bool bigEndian, int count,
                 int32_t *samples) {
    const size_t frames = size / SteimFrameSize;
    if (count <= 0 || frames == 0) return false;
    if (kind == Steim::One)
        return bigEndian ? decode<Steim::One, true>(data, frames, count, samples)
                         : decode<Steim::One, false>(data, frames, count, samples);
    return bigEndian ? decode<Steim::Two, true>(data, frames, count, samples)
                     : decode<Steim::Two, false>(data, frames, count, samples);
}

bool decodeSteimFrames(const char *record, size_t size, const SteimFrames &frames, int32_t *samples) {
    if (frames.dataOffset < FixedHeaderSize || size_t(frames.dataOffset) >= size) return false;
    return decodeSteim(frames.kind, reinterpret_cast<const unsigned char *>(record) + frames.dataOffset,
                       size - size_t(frames.dataOffset), frames.bigEndian, frames.sampleCount, samples);
}

}  // namespace VARN
}  // namespace Orvik
