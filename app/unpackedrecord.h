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

    /// The header's network and station fields as stored, "NN.STA  " (blanks kept, a zero byte ends
    /// a field early).
    const char *station() const { return stationText; }
    /// The header's location and channel fields as stored, "  BHZ" for a blank location.
    const char *channel() const { return channelText; }
    /// The header's time correction field in microseconds (it holds units of 100 microseconds); a
    /// correction beyond the channel field's 32 bits (more than 2147 s) is given as its nearest limit.
    int timeCorrection() const {
        const int64_t micros = int64_t(parsed->fsdh->time_correct) * 100;
        return int(
            std::clamp<int64_t>(micros, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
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
