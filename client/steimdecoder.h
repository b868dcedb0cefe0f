// Steim-1 and Steim-2 data frames of a miniSEED record decoded into 32-bit samples, with the results
// of libmseed 2's decoders: the same samples, or a refusal where libmseed refuses the frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvik {
namespace VARN {

/// The two compressions, by their SEED encoding codes.
enum class Steim { One = 10, Two = 11 };

/// Bytes of a frame: a word of 2-bit codes, one for each of its 16 words, then 15 words of
/// differences, of which the first frame gives two to the integration constants.
constexpr size_t SteimFrameSize = 64;

/// Where a record's Steim frames lie and what the header says of them.
struct SteimFrames {
    Steim kind = Steim::One;
    /// The frames' word order: blockette 1000's, big-endian for a value above 0 (as a signed byte),
    /// little-endian for every other.
    bool bigEndian = true;
    /// Bytes from the record's start to the first frame, as the header gives them.
    int dataOffset = 0;
    /// The header's sample count.
    int sampleCount = 0;
    /// Blockette 1001's timing quality; -1 without one.
    int timingQuality = -1;
    /// The header's time correction, units of 100 microseconds.
    int32_t timeCorrection = 0;
};

/// Decodes the samples of a record of `size` bytes at `record` whose frames `frames` describes into
/// `samples` (room for frames.sampleCount) as libmseed does: false also where libmseed finds no
/// frames, a data offset within the fixed header or at or beyond the record's end.
bool decodeSteimFrames(const char *record, size_t size, const SteimFrames &frames, int32_t *samples);

/// Decodes `count` samples (at least 1) from the whole frames among the `size` bytes at `data`, their
/// words in big-endian order when `bigEndian`, else little-endian, into `samples` (room for
/// `count`). The first sample is the forward integration constant and every later one the sample
/// before plus the next difference; the first difference, which reaches back to the record before,
/// is passed over, and sums wrap at 32 bits. The reverse integration constant is not checked: a last
/// sample that differs from it decodes all the same (libmseed only warns). False, with `samples`
/// undefined, when the frames end before `count` differences, or when a Steim-2 word read before
/// the count is reached is of a kind that Steim-2 does not define.
bool decodeSteim(Steim kind, const unsigned char *data, size_t size, bool bigEndian, int count,
                 int32_t *samples);

}  // namespace VARN
}  // namespace Orvik
