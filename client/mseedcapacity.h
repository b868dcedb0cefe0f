// How many samples the data section of a miniSEED record can hold in its encoding: the bound against
// which a header's sample count is judged before it is believed or decoded.
#pragma once

#include <cstdint>

namespace Orvik {
namespace VARN {

/// The most samples that `dataBytes` bytes of data hold in SEED encoding `encoding`: the bytes divided
/// by the sample size for the fixed-size encodings, every difference at its narrowest for Steim-1
/// and Steim-2 (whole 64-byte frames, the first of which also holds the two integration constants).
/// -1 for an encoding whose layout is not known here, so that no bound applies; 0 for no data.
int64_t sampleCapacity(int encoding, int64_t dataBytes);

}  // namespace VARN
}  // namespace Orvik
