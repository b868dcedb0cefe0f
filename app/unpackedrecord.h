// A miniSEED record decoded by libmseed into 32-bit samples, with the header texts and timing fields
// that SeedLink receives for a stream marked for unpacking.
#pragma once

#include <libmseed.h>

#include <cstdint>

#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

/// Most samples an unpacked 512-byte record may hold; more means the record is not what it claims.
constexpr int MaxUnpackedSamples = 896;

class UnpackedRecord {
public:
    UnpackedRecord() = default;
    /// Frees the parsed record.
    ~UnpackedRecord();
    UnpackedRecord(const UnpackedRecord &) = delete;
    UnpackedRecord &operator=(const UnpackedRecord &) = delete;

    /// Decodes `size` bytes at `record`, which libmseed reads but does not keep. False when libmseed
    /// cannot decode them, or they decode to anything but 1 to 896 32-bit integers.
    bool unpack(char *record, int size);

    /// The header's network and station fields as stored, "NN.STA  " (blanks kept, a zero byte ends
    /// a field early).
    const char *station() const { return stationText; }
    /// The header's location and channel fields as stored, "  BHZ" for a blank location.
    const char *channel() const { return channelText; }
    /// The header's time correction field, in units of 100 microseconds.
    int timeCorrection() const { return parsed->fsdh->time_correct; }
    /// Blockette 1001's timing quality; -1 without that blockette.
    int timingQuality() const { return parsed->Blkt1001 ? int8_t(parsed->Blkt1001->timing_qual) : -1; }
    /// The decoded samples, owned by this object.
    const int32_t *samples() const { return static_cast<const int32_t *>(parsed->datasamples); }
    int sampleCount() const { return int(parsed->numsamples); }

private:
    MSRecord *parsed = nullptr;
    char stationText[PluginNameSize] = {};
    char channelText[PluginNameSize] = {};
};

}  // namespace VARN
}  // namespace Orvik
