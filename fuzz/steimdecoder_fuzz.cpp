// Fuzz target for our Steim decoder against libmseed's, the reference: random frames behind a plain
// header (the compression, both byte orders, any sample count and data offset) read by MSEEDDataRecord
// and decoded by both; the two must give the same samples, or both refuse the frames.
#include <libmseed.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/libmseedlog.h"
#include "client/mseedpacket.h"
#include "client/mseedunpack.h"
#include "client/steimdecoder.h"
#include "fuzz/support/fuzzinput.h"

using namespace Orvik::VARN;

namespace {

constexpr size_t RecordSize = 512;

void store16(uint16_t value, bool big, char *out) {
    out[big ? 0 : 1] = char(value >> 8);
    out[big ? 1 : 0] = char(value);
}

// A 512-byte record: fixed header, blockette 1000 at 48 (with blockette 1001 at 56 when asked), then
// `frames` from `dataOffset` on; the header's byte order and the frames' are chosen apart.
std::string record(bool steim2, bool headerBig, uint8_t wordOrder, uint16_t samples, uint16_t dataOffset,
                   bool withTiming, const std::string &frames) {
    std::string bytes(RecordSize, '\0');
    std::memcpy(&bytes[0], "000001D XSTA   BHZXX", 20);
    store16(2024, headerBig, &bytes[20]);
    store16(60, headerBig, &bytes[22]);
    store16(samples, headerBig, &bytes[30]);
    store16(20, headerBig, &bytes[32]);
    store16(1, headerBig, &bytes[34]);
    store16(dataOffset, headerBig, &bytes[44]);
    store16(48, headerBig, &bytes[46]);
    store16(1000, headerBig, &bytes[48]);
    store16(withTiming ? 56 : 0, headerBig, &bytes[50]);
    bytes[52] = steim2 ? 11 : 10;
    bytes[53] = char(wordOrder);
    bytes[54] = 9;
    if (withTiming) {
        store16(1001, headerBig, &bytes[56]);
        bytes[60] = char(80);
    }
    // The frames go where the header says they start, as far as the record reaches.
    const size_t at = std::min<size_t>(std::max<size_t>(dataOffset, withTiming ? 64 : 56), RecordSize);
    std::memcpy(&bytes[at], frames.data(), std::min(frames.size(), RecordSize - at));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    silenceLibmseedLog();
    Fuzzing::FuzzInput input(data, size);
    const uint8_t flags = input.take<uint8_t>();
    const uint8_t wordOrder = input.take<uint8_t>();
    // Counts up to what a 512-byte record can hold and a little beyond it.
    const uint16_t samples = input.take<uint16_t>() % 1024;
    // Offsets within the header, on and off the frame boundaries, and beyond the record's end.
    const uint16_t dataOffset = 40 + input.take<uint8_t>() * 2;
    std::string bytes = record(flags & 1, flags & 2, wordOrder, samples, dataOffset, flags & 4, input.rest());

    MSEEDDataRecord header;
    arraybuf in(&bytes[0], bytes.size());
    FUZZ_CHECK(header.get(in, int(bytes.size()), Time(), Time(), -1) == ReadComplete);
    const SteimFrames *frames = header.steimFrames();
    // The header is a plain one: only a record without samples is left to libmseed.
    FUZZ_CHECK((frames != nullptr) == (samples > 0));
    if (!frames) return 0;

    std::vector<int32_t> decoded(samples);
    const bool mine = decodeSteimFrames(bytes.data(), bytes.size(), *frames, decoded.data());
    MSRecord *parsed = nullptr;
    const bool theirs = unpackRecord(bytes.data(), bytes.size(), &parsed, true) == MS_NOERROR &&
                        parsed->sampletype == 'i' && parsed->numsamples > 0;
    FUZZ_CHECK(mine == theirs);
    if (mine && theirs) {
        FUZZ_CHECK(parsed->numsamples == samples);
        FUZZ_CHECK(std::memcmp(decoded.data(), parsed->datasamples, samples * sizeof(int32_t)) == 0);
    }
    if (parsed) msr_free(&parsed);
    return 0;
}
