/*
 * Generates a run of samples and has libmseed encode it as one miniSEED record. The constructor
 * fills an MSRecord with what stays the same for a stream; pack then sets samples, start time and
 * sequence number for each record, and a callback copies the result out. The caller has to advance
 * by the count that pack returns, which may be less than it offered.
 */
#include "tools/varn_sim/mseedpacker.h"

#include <libmseed.h>

#include <cstring>

#include "client/log.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// msr_pack hands every record to this callback; only the first is kept, since each call starts one
// record at an exact sample time and any rest is packed again from there.
struct Capture {
    std::string *record;
    bool done;
};

void keepFirst(char *record, int length, void *data) {
    Capture *capture = static_cast<Capture *>(data);
    if (capture->done) return;
    // The buffer belongs to libmseed, so the bytes are copied.
    capture->record->assign(record, length);
    capture->done = true;
}

uint16_t readUInt16(const std::string &record, int offset, bool bigEndian) {
    unsigned char a = record[offset], b = record[offset + 1];
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
}

}  // namespace

// The definition is held by reference and must outlive the packer.
MSeedPacker::MSeedPacker(const StreamDefinition &definition, bool bigEndian)
    : definition(definition), msr(msr_init(nullptr)), base(sampleBase(definition.streamID)) {
    // Copying one byte less than the field holds leaves the terminating zero that msr_init put
    // there.
    std::strncpy(msr->network, definition.net.c_str(), sizeof(msr->network) - 1);
    std::strncpy(msr->station, definition.sta.c_str(), sizeof(msr->station) - 1);
    std::strncpy(msr->location, definition.loc.c_str(), sizeof(msr->location) - 1);
    std::strncpy(msr->channel, definition.cha.c_str(), sizeof(msr->channel) - 1);
    msr->dataquality = 'D';
    msr->samprate = static_cast<double>(definition.rate.numerator) / definition.rate.denominator;
    msr->reclen = definition.recordLength;
    msr->encoding = definition.encoding;
    msr->byteorder = bigEndian ? 1 : 0;
    // Without blockette 1001 the start time is cut to 100 microseconds.
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof(b1001));
    b1001.timing_qual = 100;
    msr_addblockette(msr, reinterpret_cast<char *>(&b1001), sizeof(b1001), 1001, 0);
}

MSeedPacker::~MSeedPacker() { msr_free(&msr); }

int64_t MSeedPacker::capacity() const {
    // 64 bytes go to the header and its blockettes. A 512-byte record leaves 448 bytes or 112
    // words: at most 784 samples in STEIM2 (7 per word), 448 in STEIM1, 224 in INT16 and 56 in
    // FLOAT64.
    int64_t words = (definition.recordLength - 64) / 4;
    switch (definition.encoding) {
        case DE_STEIM2:
            return words * 7;
        case DE_STEIM1:
            return words * 4;
        case DE_INT16:
            return words * 2;
        case DE_FLOAT64:
            return words / 2;
        default:
            return words;
    }
}

int64_t MSeedPacker::pack(int64_t k, int64_t available, std::string &record) {
    int64_t n = std::min(available, capacity());
    if (n <= 0) return 0;
    void *samples;
    if (definition.encoding == DE_FLOAT32) {
        floats.resize(n);
        for (int64_t i = 0; i < n; ++i) floats[i] = static_cast<float>(sampleValue(base, k + i));
        samples = floats.data();
        msr->sampletype = 'f';
    } else if (definition.encoding == DE_FLOAT64) {
        doubles.resize(n);
        for (int64_t i = 0; i < n; ++i) doubles[i] = static_cast<double>(sampleValue(base, k + i));
        samples = doubles.data();
        msr->sampletype = 'd';
    } else {
        ints.resize(n);
        for (int64_t i = 0; i < n; ++i) ints[i] = static_cast<int32_t>(sampleValue(base, k + i));
        samples = ints.data();
        msr->sampletype = 'i';
    }
    msr->datasamples = samples;
    msr->numsamples = n;
    msr->starttime = sampleTime(definition.rate, k);
    // The record header has six digits for the number, so 999999 is followed by 1.
    sequence = sequence % 999999 + 1;
    msr->sequence_number = sequence;
    Capture capture{&record, false};
    int64_t packed = 0;
    // The 1 is the flush flag: without it libmseed would hold back samples that do not fill a
    // record.
    int records = msr_pack(msr, keepFirst, &capture, &packed, 1, 0);
    // The samples belong to the vectors; with the pointer left in place, msr_free would free
    // memory that is not its own.
    msr->datasamples = nullptr;
    msr->numsamples = 0;
    if (records <= 0 || !capture.done) {
        VARN_ERROR("%s: libmseed could not pack a record at sample %lld", definition.streamID.c_str(),
                   static_cast<long long>(k));
        return 0;
    }
    // Bytes 30 and 31 of the fixed header hold the record's own sample count. The total in packed
    // would include samples of further records, which keepFirst dropped.
    return readUInt16(record, 30, msr->byteorder == 1);
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
