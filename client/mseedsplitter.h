// miniSEED records of any length turned into the 512-byte records that SeedLink takes: decoded and
// packed again by libmseed, with the same samples, codes, quality indicator and time correction.
#pragma once

#include <cstddef>
#include <vector>

namespace Orvik {
namespace VARN {

class MSEEDSplitter {
public:
    /// The length of every piece.
    static constexpr int PieceSize = 512;

    /// Splits the `size` bytes at `record` (read, not kept) into pieces that replace those of the
    /// last call. The pieces hold the record's samples in order, each starting at its first sample's
    /// time (at blockette 100's rate where the record has one, as libmseed times it); they are packed
    /// in the record's encoding, or in Steim-2 (integers), FLOAT32 or FLOAT64 where libmseed decodes
    /// an encoding that it cannot write. They keep the record's codes, quality indicator, sequence
    /// number, flags, time correction, sample rate factor and multiplier, blockette 100 and
    /// blockette 1001 (libmseed sets its microseconds for each piece); other blockettes are left
    /// out. A record without blockette 1001 gets one (timing quality 0) only where its sample period
    /// is no whole number of 100 µs, so that each piece still starts at the microsecond of its first
    /// sample.
    /// False, and no pieces, when libmseed cannot decode the record, it holds no samples, or libmseed
    /// cannot pack them again. Nothing is logged: the caller knows the stream.
    bool split(const char *record, size_t size);

    /// Pieces held, in time order.
    size_t count() const { return pieces.size() / PieceSize; }
    /// PieceSize bytes of piece `i` (below count()); valid until the next split.
    const char *piece(size_t i) const { return pieces.data() + i * PieceSize; }

private:
    /// The pieces one after the other; keeps its capacity from record to record.
    std::vector<char> pieces;
};

}  // namespace VARN
}  // namespace Orvik
