// Fuzz target for RAW records: RawDataRecord::getData as the packet loop sets it up (any type, sampling
// frequency and start time), with any window and byte limit; get and readMetaData of the self-describing
// layout; FixedRawDataRecord::get. Every read leaves the stream exactly behind the payload.
#include <cstring>
#include <vector>

#include "client/rawpacket.h"
#include "fuzz/support/fuzzinput.h"
#include "fuzz/support/wirestream.h"

using namespace Orvik::VARN;

namespace {

constexpr int HeaderSize = 16;

struct Setup {
    size_t chunk;
    int32_t dataType, numerator, denominator;
    Time startTime;
    Time windowStart, windowEnd;
    int32_t maxBytes;
};

// True when `kept` is a run of whole elements of `samples`.
bool isElementRun(const DataRecord::Buffer &kept, const std::string &samples, int elementSize) {
    for (size_t at = 0; at + kept.size() <= samples.size(); at += size_t(elementSize))
        if (std::memcmp(samples.data() + at, kept.data(), kept.size()) == 0) return true;
    return false;
}

// What every read that took samples must satisfy; `samples` are the sample bytes the payload offered.
void checkSamples(const RawDataRecord &record, ReadResult result, const std::string &samples, bool windowed) {
    if (result != ReadComplete && result != ReadClipped) return;
    const int elementSize = dataTypeSize(record.header().dataType);
    FUZZ_CHECK(elementSize > 0);
    const DataRecord::Buffer &kept = record.data();
    FUZZ_CHECK(!kept.empty() && kept.size() % size_t(elementSize) == 0);
    FUZZ_CHECK(isElementRun(kept, samples, elementSize));
    // Without a sampling frequency a record read whole keeps the null end time that reading gave it.
    if (record.header().hasSamplingFrequency()) FUZZ_CHECK(record.endTime() >= record.startTime());
    if (!windowed) {
        FUZZ_CHECK(result == ReadComplete);
        FUZZ_CHECK(kept.size() == samples.size() - samples.size() % size_t(elementSize));
        FUZZ_CHECK(std::memcmp(kept.data(), samples.data(), kept.size()) == 0);
    }
}

void checkGetData(const Setup &s, const std::string &payload, int size) {
    Fuzzing::WireStream wire(payload, s.chunk);
    wire.limit(size);
    RawDataRecord record;
    record.setStartTime(s.startTime);
    record.setSamplingFrequency(s.numerator, s.denominator);
    record.setDataType(DataType(s.dataType));
    const ReadResult result = record.getData(wire.buffer(), size, s.windowStart, s.windowEnd, s.maxBytes);
    const bool windowed = s.windowStart.valid() || s.windowEnd.valid();
    const int elementSize = dataTypeSize(DataType(s.dataType));
    if (size <= 0) {
        FUZZ_CHECK(result != ReadComplete && result != ReadClipped);
        return;
    }
    if (payload.size() < size_t(size)) {
        // The connection ended inside the payload: whatever was kept arrived, and without a window
        // every sample is needed.
        checkSamples(record, result, payload, true);
        if (!windowed && elementSize > 0 && payload.size() < size_t(size / elementSize * elementSize))
            FUZZ_CHECK(result == ReadFailed);
        return;
    }
    checkSamples(record, result, payload.substr(0, size_t(size)), windowed);
    if (result == ReadClipped) FUZZ_CHECK(windowed && s.maxBytes > 0);
    if (result != ReadComplete && result != ReadClipped) {
        // Refused before reading (a whole stream can always be read here): the payload stays for the
        // packet loop to skip.
        FUZZ_CHECK(record.data().empty());
        FUZZ_CHECK(wire.unread() == size);
        FUZZ_CHECK(wire.rest() == payload);
    } else {
        FUZZ_CHECK(wire.unread() == 0);
        FUZZ_CHECK(wire.rest() == payload.substr(size_t(size)));
    }
}

void checkSelfDescribing(const Setup &s, const std::string &payload, int size, bool fixed) {
    Fuzzing::WireStream wire(payload, s.chunk);
    wire.limit(size);
    FixedRawDataRecord fixedRecord;
    RawDataRecord plainRecord;
    RawDataRecord &record = fixed ? fixedRecord : plainRecord;
    const ReadResult result = record.get(wire.buffer(), size, s.windowStart, s.windowEnd, s.maxBytes);
    if (fixed) FUZZ_CHECK(result == ReadFailed || result == ReadComplete);
    if (size < HeaderSize || payload.size() < size_t(HeaderSize)) {
        FUZZ_CHECK(result == ReadFailed);
        return;
    }
    const std::string arrived = payload.substr(HeaderSize, size_t(size - HeaderSize));
    const bool whole = payload.size() >= size_t(size);
    checkSamples(record, result, arrived,
                 !whole || (!fixed && (s.windowStart.valid() || s.windowEnd.valid())));
}

void checkMetaData(const Setup &s, const std::string &payload, int size) {
    Fuzzing::WireStream wire(payload, s.chunk);
    wire.limit(size);
    RawDataRecord record;
    DataRecord::Header header;
    Time startTime, endTime;
    record.readMetaData(wire.buffer(), size, header, startTime, endTime);
    // Only the header is read; the samples stay in the stream.
    if (size >= HeaderSize && payload.size() >= size_t(size)) FUZZ_CHECK(wire.unread() == size - HeaderSize);
    if (dataTypeSize(header.dataType) > 0) FUZZ_CHECK(endTime >= startTime);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Fuzzing::FuzzInput input(data, size);
    Setup s;
    const uint8_t chunk = input.take<uint8_t>();
    s.chunk = chunk ? chunk : 512;
    const uint8_t mode = input.take<uint8_t>();
    s.dataType = input.take<int32_t>();
    s.numerator = input.take<int32_t>();
    s.denominator = input.take<int32_t>();
    s.startTime = input.takeTime();
    const uint8_t window = input.take<uint8_t>();
    const Time start = input.takeTime(), end = input.takeTime();
    s.windowStart = window & 1 ? start : Time();
    s.windowEnd = window & 2 ? end : Time();
    s.maxBytes = input.take<int32_t>();
    const int16_t sizeDelta = input.take<int16_t>();
    const std::string payload = input.rest();
    const int payloadSize = int(payload.size()) + sizeDelta;

    switch (mode % 4) {
        case 0:
            checkGetData(s, payload, payloadSize);
            break;
        case 1:
            checkSelfDescribing(s, payload, payloadSize, false);
            break;
        case 2:
            checkSelfDescribing(s, payload, payloadSize, true);
            break;
        default:
            checkMetaData(s, payload, payloadSize);
            break;
    }
    return 0;
}
