// Fuzz target for miniSEED records: MSEEDDataRecord::get over the socket stream buffer with any payload,
// any announced size and any window; readMetaData over a record shorter than it claims; setData;
// libmseed's decoding of the samples, as forwarding unpacks marked streams, and ours wherever the header
// reading hands a record's frames to it; and the splitting of a record into 512-byte records, whose
// samples add up to the record's.
#include <cstring>
#include <vector>

#include "client/mseedpacket.h"
#include "client/mseedsplitter.h"
#include "client/mseedunpack.h"
#include "client/steimdecoder.h"
#include "fuzz/support/fuzzinput.h"
#include "fuzz/support/wirestream.h"

using namespace Orvik::VARN;

namespace {

// A record whose frames the header reading hands to our decoder decodes as libmseed decodes it.
void checkSteimFrames(const MSEEDDataRecord &record) {
    const SteimFrames *frames = record.steimFrames();
    if (!frames) return;
    const DataRecord::Buffer &bytes = record.data();
    std::vector<int32_t> decoded(size_t(frames->sampleCount));
    const bool mine = decodeSteimFrames(bytes.data(), bytes.size(), *frames, decoded.data());
    MSRecord *parsed = nullptr;
    const bool theirs = unpackRecord(bytes.data(), bytes.size(), &parsed, true) == MS_NOERROR &&
                        parsed->sampletype == 'i' && parsed->numsamples > 0;
    FUZZ_CHECK(mine == theirs);
    if (mine && theirs)
        FUZZ_CHECK(parsed->numsamples == frames->sampleCount &&
                   std::memcmp(decoded.data(), parsed->datasamples, decoded.size() * sizeof(int32_t)) == 0);
    if (parsed) msr_free(&parsed);
}

void checkGet(const std::string &payload, int size, size_t chunk, const Time &start, const Time &end) {
    Fuzzing::WireStream wire(payload, chunk);
    wire.limit(size);
    MSEEDDataRecord record;
    const ReadResult result = record.get(wire.buffer(), size, start, end, -1);
    if (size <= 0 || payload.size() < size_t(size)) {
        FUZZ_CHECK(result == ReadFailed);
        return;
    }
    // The whole record is read and kept as it came, and not one byte of the next packet.
    FUZZ_CHECK(record.data() == DataRecord::Buffer(payload.begin(), payload.begin() + size));
    FUZZ_CHECK(record.dataSize(false) == size_t(size));
    FUZZ_CHECK(wire.unread() == 0);
    FUZZ_CHECK(wire.rest() == payload.substr(size_t(size)));
    FUZZ_CHECK(record.endTime() >= record.startTime());
    checkSteimFrames(record);
    if (end.valid() && end <= record.startTime())
        FUZZ_CHECK(result == ReadAfterWindow);
    else if (start.valid() && start >= record.endTime())
        FUZZ_CHECK(result == ReadBeforeWindow);
    else
        FUZZ_CHECK(result == ReadComplete);
}

void checkMetaDataOfShortRecord(const std::string &payload, int size) {
    // An allocation of exactly the bytes there are, so that a read past them is caught.
    std::vector<char> bytes(payload.begin(), payload.end());
    arraybuf buf(bytes.data(), bytes.size());
    MSEEDDataRecord record;
    DataRecord::Header header;
    Time startTime, endTime;
    record.readMetaData(buf, size, header, startTime, endTime);
    FUZZ_CHECK(endTime >= startTime);
}

// The decoding that forwarding does for streams marked for unpacking.
void checkDecode(const std::string &payload) {
    if (payload.size() > size_t(MAXRECLEN)) return;
    MSRecord *parsed = nullptr;
    const int result = unpackRecord(payload.data(), payload.size(), &parsed, true);
    if (result == MS_NOERROR) {
        FUZZ_CHECK(parsed != nullptr && parsed->numsamples >= 0);
        FUZZ_CHECK(parsed->numsamples == 0 || parsed->datasamples != nullptr);
    }
    if (parsed) msr_free(&parsed);
}

// Forwarding splits a record of any length: every piece is a 512-byte record that decodes, and the
// pieces hold as many samples as the record.
void checkSplit(const std::string &payload) {
    MSEEDSplitter splitter;
    if (!splitter.split(payload.data(), payload.size())) {
        FUZZ_CHECK(splitter.count() == 0);
        return;
    }
    MSRecord *parsed = nullptr;
    FUZZ_CHECK(unpackRecord(payload.data(), payload.size(), &parsed, true) == MS_NOERROR);
    const int64_t expected = parsed->numsamples;
    msr_free(&parsed);
    int64_t total = 0;
    for (size_t i = 0; i < splitter.count(); ++i) {
        FUZZ_CHECK(unpackRecord(splitter.piece(i), MSEEDSplitter::PieceSize, &parsed, true) == MS_NOERROR);
        FUZZ_CHECK(parsed->reclen == MSEEDSplitter::PieceSize);
        total += parsed->numsamples;
        msr_free(&parsed);
    }
    FUZZ_CHECK(total == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Fuzzing::FuzzInput input(data, size);
    const uint8_t chunk = input.take<uint8_t>();
    const int16_t sizeDelta = input.take<int16_t>();
    const uint8_t window = input.take<uint8_t>();
    const Time start = input.takeTime(), end = input.takeTime();
    const std::string payload = input.rest();
    const int recordSize = int(payload.size()) + sizeDelta;

    checkGet(payload, recordSize, chunk ? chunk : 512, window & 1 ? start : Time(),
             window & 2 ? end : Time());
    checkMetaDataOfShortRecord(payload, recordSize);
    checkDecode(payload);
    checkSplit(payload);
    MSEEDDataRecord record;
    record.setData(payload.data(), payload.size());
    FUZZ_CHECK(record.data() == DataRecord::Buffer(payload.begin(), payload.end()));
    return 0;
}
