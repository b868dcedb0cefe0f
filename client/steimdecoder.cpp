// Steim decoding, written from the SEED format's description of the two compressions: per frame a
// word of 2-bit codes says what each of the other 15 words holds. Steim-1: 1 four 8-bit differences,
// 2 two 16-bit ones, 3 one 32-bit one. Steim-2: 1 four 8-bit differences; 2 and 3 are told apart by
// the word's own top two bits, 2 giving one 30-bit, two 15-bit or three 10-bit differences and 3
// five 6-bit, six 5-bit or seven 4-bit ones. Code 0 marks a word without differences.
#include "client/steimdecoder.h"

#include <endian.h>

#include <cstring>
#include <utility>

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

// Adds the `Count` differences of `Bits` bits in the low bits of `word`, first first, to `sum`, and
// writes each sum; unrolled, so that every field is two shifts by constants.
template <int Count, int Bits, size_t... I>
inline void integrate(uint32_t word, uint32_t &sum, int32_t *out, std::index_sequence<I...>) {
    ((sum += uint32_t(field<Bits>(word, Bits * (Count - 1 - int(I)))), out[I] = int32_t(sum)), ...);
}

template <int Count, int Bits>
inline void integrate(uint32_t word, uint32_t &sum, int32_t *&out) {
    integrate<Count, Bits>(word, sum, out, std::make_index_sequence<Count>());
    out += Count;
}

// The usual word, away from the first difference and from the count's end: its differences added
// straight to the sum. False for a word of no defined kind.
template <Steim Kind, bool Big>
inline bool integrateWord(unsigned code, const unsigned char *in, uint32_t &sum, int32_t *&out) {
    if (code == 1) {
        // Bytes in the order they are stored: the word read big-endian.
        integrate<4, 8>(load32<true>(in), sum, out);
        return true;
    }
    if (Kind == Steim::One) {
        if (code == 2) {
            sum += uint32_t(load16<Big>(in));
            *out++ = int32_t(sum);
            sum += uint32_t(load16<Big>(in + 2));
            *out++ = int32_t(sum);
        } else {
            sum += load32<Big>(in);
            *out++ = int32_t(sum);
        }
        return true;
    }
    const uint32_t word = load32<Big>(in);
    switch ((code - 2) << 2 | word >> 30) {
        case 1:
            integrate<1, 30>(word, sum, out);
            return true;
        case 2:
            integrate<2, 15>(word, sum, out);
            return true;
        case 3:
            integrate<3, 10>(word, sum, out);
            return true;
        case 4:
            integrate<5, 6>(word, sum, out);
            return true;
        case 5:
            integrate<6, 5>(word, sum, out);
            return true;
        case 6:
            integrate<7, 4>(word, sum, out);
            return true;
        default:
            return false;
    }
}

// The first difference of the frames, in `first`: that of the first word that holds any. False when
// no word does, or the first that does is of no defined kind.
template <Steim Kind, bool Big>
bool firstDifference(const unsigned char *data, size_t frames, int32_t &first) {
    for (size_t f = 0; f < frames; ++f) {
        const unsigned char *frame = data + f * SteimFrameSize;
        const uint32_t codes = load32<Big>(frame);
        for (int w = f == 0 ? FirstDataWord : 1; w < WordsPerFrame; ++w) {
            const unsigned code = (codes >> (30 - 2 * w)) & 3;
            if (code == 0) continue;
            int32_t d[7];
            if (differences<Kind, Big>(code, frame + 4 * w, d) < 0) return false;
            first = d[0];
            return true;
        }
    }
    return false;
}

template <Steim Kind, bool Big>
bool decode(const unsigned char *data, size_t frames, int count, int32_t *samples) {
    // A word holds at most this many differences: while as many are still to come, a word is added
    // without a count check.
    constexpr int MostPerWord = 7;
    // The first difference leads from the record before to the first sample, which the forward
    // integration constant gives: the sums start below it by that difference. Unsigned: the sums
    // wrap as 32-bit integers do.
    int32_t first;
    if (!firstDifference<Kind, Big>(data, frames, first)) return false;
    uint32_t sum = load32<Big>(data + 4) - uint32_t(first);
    int32_t *out = samples;
    int32_t *const end = samples + count;
    for (size_t f = 0; f < frames; ++f) {
        const unsigned char *in = data + f * SteimFrameSize;
        // The code of the word at `in` in the top two bits.
        uint32_t codes = load32<Big>(in);
        int w = f == 0 ? FirstDataWord : 1;
        in += 4 * w;
        codes <<= 2 * w;
        for (; w < WordsPerFrame; ++w, in += 4, codes <<= 2) {
            const unsigned code = codes >> 30;
            if (code == 0) continue;
            if (end - out >= MostPerWord) {
                if (!integrateWord<Kind, Big>(code, in, sum, out)) return false;
                continue;
            }
            // Words after the count are not looked at, whatever they hold.
            if (out == end) return true;
            int32_t d[MostPerWord];
            const int n = differences<Kind, Big>(code, in, d);
            if (n < 0) return false;
            const int take = end - out < n ? int(end - out) : n;
            for (int i = 0; i < take; ++i) {
                sum += uint32_t(d[i]);
                *out++ = int32_t(sum);
            }
        }
    }
    return out == end;
}

}  // namespace

// Never inlined: in a large caller the decoding loops lose registers they keep here, which costs a
// record of 700 samples some 500 instructions.
__attribute__((noinline)) bool decodeSteim(Steim kind, const unsigned char *data, size_t size, bool bigEndian,
                                           int count, int32_t *samples) {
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
