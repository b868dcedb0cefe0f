// A miniSEED record decoded by libmseed into 32-bit samples, with the header texts and timing fields
// that SeedLink receives for a stream marked for unpacking.
#pragma once

#include <libmseed.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

/// The channel texts of an unpacked record, from the fixed header at `record` (at least 20 bytes):
/// its network and station fields as stored in `station`, "NN.STA  " (blanks kept, a zero byte ends
/// a field early), its location and channel fields in `channel`, "  BHZ" for a blank location.
void unpackedNames(const char *record, char (&station)[PluginNameSize], char (&channel)[PluginNameSize]);

/// A header's time correction field (units of 100 microseconds) in microseconds; a correction beyond
/// the channel field's 32 bits (more than 2147 s) is given as its nearest limit.
inline int channelTimeCorrection(int32_t field) {
    return int(std::clamp<int64_t>(int64_t(field) * 100, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()));
}

class UnpackedRecord {
public:
    UnpackedRecord() = default;
    UnpackedRecord(const UnpackedRecord &) = delete;
    UnpackedRecord &operator=(const UnpackedRecord &) = delete;

    /// Decodes the `size` bytes at `record`, a record of any length, which libmseed reads but does
    /// not keep. True when it holds 32-bit integer samples, at least one; false for floats, text, a
    /// record without samples, a header that claims more samples than the record can hold, or
    /// anything libmseed cannot decode. The accessors below are valid after true only.
    bool unpack(const char *record, int size);

    /// The channel texts, as unpackedNames gives them.
    const char *station() const { return stationText; }
    const char *channel() const { return channelText; }
    /// The header's time correction, as channelTimeCorrection gives it.
    int timeCorrection() const { return channelTimeCorrection(parsed->fsdh->time_correct); }
    /// Blockette 1001's timing quality; -1 without that blockette.
    int timingQuality() const { return parsed->Blkt1001 ? int8_t(parsed->Blkt1001->timing_qual) : -1; }
    /// The decoded samples, owned by this object.
    const int32_t *samples() const { return static_cast<const int32_t *>(parsed->datasamples); }
    int sampleCount() const { return int(parsed->numsamples); }

private:
    struct RecordFree {
        void operator()(MSRecord *record) const { msr_free(&record); }
    };
    /// The record libmseed parsed last; null before the first.
    std::unique_ptr<MSRecord, RecordFree> parsed;
    char stationText[PluginNameSize] = {};
    char channelText[PluginNameSize] = {};
};

}  // namespace VARN
}  // namespace Orvik
