// The sample capacity of miniSEED data sections by encoding.
#include "client/mseedcapacity.h"

#include <libmseed.h>

namespace Orvik {
namespace VARN {

namespace {

// SEED's 24-bit integers, which libmseed names no constant for.
constexpr int Int24Encoding = 2;
constexpr int64_t SteimFrameBytes = 64;
// 16 words of 4 bytes a frame: one of control nibbles and 15 of differences; the first frame gives
// two of them to the forward and reverse integration constants.
constexpr int64_t SteimWords = 15;
constexpr int64_t SteimConstantWords = 2;

int64_t steimCapacity(int64_t dataBytes, int64_t perWord) {
    const int64_t frames = dataBytes / SteimFrameBytes;
    if (frames <= 0) return 0;
    return (frames * SteimWords - SteimConstantWords) * perWord;
}

}  // namespace

int64_t sampleCapacity(int encoding, int64_t dataBytes) {
    if (dataBytes <= 0) return 0;
    switch (encoding) {
        case DE_ASCII:
            return dataBytes;
        case DE_INT16:
        case DE_GEOSCOPE163:
        case DE_GEOSCOPE164:
        case DE_CDSN:
        case DE_SRO:
        case DE_DWWSSN:
            return dataBytes / 2;
        case Int24Encoding:
        case DE_GEOSCOPE24:
            return dataBytes / 3;
        case DE_INT32:
        case DE_FLOAT32:
            return dataBytes / 4;
        case DE_FLOAT64:
            return dataBytes / 8;
        // A Steim-1 word holds at most four 8-bit differences, a Steim-2 word seven 4-bit ones.
        case DE_STEIM1:
            return steimCapacity(dataBytes, 4);
        case DE_STEIM2:
            return steimCapacity(dataBytes, 7);
        default:
            return -1;
    }
}

}  // namespace VARN
}  // namespace Orvik
