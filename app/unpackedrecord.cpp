// Decoding of a miniSEED record for SeedLink's raw packets.
#include "app/unpackedrecord.h"

#include "client/libmseedlog.h"
#include "client/mseedunpack.h"

namespace Orvik {
namespace VARN {

namespace {

// Copies up to `count` bytes of a header field, stopping at a zero byte; returns the end of the copy.
char *copyField(char *out, const char *field, int count) {
    for (int i = 0; i < count && field[i] != '\0'; ++i) *out++ = field[i];
    return out;
}

}  // namespace

void unpackedNames(const char *record, char (&station)[PluginNameSize], char (&channel)[PluginNameSize]) {
    // The fixed header's network code at 18, station at 8, location at 13 and channel at 15.
    char *end = copyField(station, record + 18, 2);
    *end++ = '.';
    *copyField(end, record + 8, 5) = '\0';
    *copyField(copyField(channel, record + 13, 2), record + 15, 3) = '\0';
}

bool UnpackedRecord::unpack(const char *record, int size) {
    silenceLibmseedLog();
    parsed.reset();
    if (size < 0 || size > MAXRECLEN) return false;
    MSRecord *unpacked = nullptr;
    const int result = unpackRecord(record, size_t(size), &unpacked, true);
    parsed.reset(unpacked);
    if (result != MS_NOERROR || !parsed) return false;
    if (parsed->sampletype != 'i' || !parsed->datasamples || parsed->numsamples <= 0) return false;

    unpackedNames(record, stationText, channelText);
    return true;
}

}  // namespace VARN
}  // namespace Orvik
