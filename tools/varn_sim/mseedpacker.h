// Encodes generated samples into single miniSEED records with libmseed, each starting at the exact
// time of its first sample (a blockette 1001 carries the microseconds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/varn_sim/streamdefinition.h"

struct MSRecord_s;

namespace Orvik {
namespace VARN {
namespace Sim {

class MSeedPacker {
public:
    /// `bigEndian` packs header and data in big-endian order, little-endian otherwise.
    MSeedPacker(const StreamDefinition &definition, bool bigEndian);
    ~MSeedPacker();
    MSeedPacker(const MSeedPacker &) = delete;
    MSeedPacker &operator=(const MSeedPacker &) = delete;

    /// Packs one record from sample index `k` with at most `available` samples into `record`; returns
    /// the number of samples it holds, 0 when libmseed failed (logged).
    int64_t pack(int64_t k, int64_t available, std::string &record);

    /// An upper bound of the samples one record can hold.
    int64_t capacity() const;

private:
    const StreamDefinition &definition;
    MSRecord_s *msr;
    int64_t base;  ///< sampleBase of the stream
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    int32_t sequence = 0;
};

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
