// Streams generated from the sample formula of generator.h: miniSEED records packed on demand, or
// RAW packets (int64 LE seconds, int32 LE microseconds, then little-endian samples).
#pragma once

#include "tools/varn_sim/stream.h"
#include "tools/varn_sim/streamdefinition.h"

namespace Orvik {
namespace VARN {
namespace Sim {

class SyntheticStream : public Stream {
public:
    SyntheticStream(const StreamDefinition &definition, bool bigEndian);

    const std::string &streamID() const override { return definition.streamID; }
    std::string description() const override;
    bool finite() const override { return false; }
    /// Samples from the first at or after `start` (or `begin`) to the last before `end`.
    std::unique_ptr<Cursor> open(int64_t start, int64_t end, int64_t begin) const override;

private:
    StreamDefinition definition;
    bool bigEndian;
};

/// The RAW payload of samples [k, k + count) of a stream: time prefix and samples of its sample type.
std::string rawPayload(const StreamDefinition &definition, int64_t k, int64_t count);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
