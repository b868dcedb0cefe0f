// Splitting miniSEED records with libmseed's decoder and packer.
#include "client/mseedsplitter.h"

#include <libmseed.h>

#include <cstring>
#include <memory>

#include "client/libmseedlog.h"
#include "client/mseedunpack.h"
#include "client/seedrate.h"

namespace Orvik {
namespace VARN {

namespace {

struct FreeRecord {
    void operator()(MSRecord *record) const { msr_free(&record); }
};

// The encoding of the pieces: the record's own where libmseed writes it, else one that holds the
// decoded samples exactly.
int pieceEncoding(const MSRecord &record) {
    switch (record.encoding) {
        case DE_ASCII:
        case DE_INT16:
        case DE_INT32:
        case DE_FLOAT32:
        case DE_FLOAT64:
        case DE_STEIM1:
        case DE_STEIM2:
            return record.encoding;
        default:
            break;
    }
    switch (record.sampletype) {
        case 'a':
            return DE_ASCII;
        case 'f':
            return DE_FLOAT32;
        case 'd':
            return DE_FLOAT64;
        default:
            return DE_STEIM2;
    }
}

// The sample rate factor and multiplier as the record holds them, which msr_pack would write afresh
// from the rate it times the pieces by.
struct RateFields {
    int16_t factor, multiplier;
};

// Turns the decoded record into the template from which msr_pack writes the pieces; returns the
// record's rate fields.
RateFields makeTemplate(MSRecord &record) {
    const fsdh_s &fixed = *record.fsdh;
    // libmseed packs the start time it is given into the header, beside the time correction that the
    // header keeps: the correction that decoding added to the start time comes off again.
    if (fixed.time_correct != 0 && (fixed.act_flags & 0x02) == 0)
        record.starttime -= hptime_t(fixed.time_correct) * (HPTMODULUS / 10000);

    blkt_1001_s timing;
    std::memset(&timing, 0, sizeof(timing));
    const bool hadTiming = record.Blkt1001 != nullptr;
    if (hadTiming) timing = *record.Blkt1001;
    // The frame count describes the record it came with, not a piece of it.
    timing.framecnt = 0;
    blkt_100_s actual;
    std::memset(&actual, 0, sizeof(actual));
    const bool hadActual = record.Blkt100 != nullptr;
    if (hadActual) actual = *record.Blkt100;
    msr_free_blktchain(&record);
    const SeedRate rate(fixed.samprate_fact, fixed.samprate_mult, hadActual ? actual.samprate : 0);
    if (hadActual) msr_addblockette(&record, reinterpret_cast<char *>(&actual), sizeof(actual), 100, 0);
    if (hadTiming || !rate.samplesOnTenthMilliseconds())
        msr_addblockette(&record, reinterpret_cast<char *>(&timing), sizeof(timing), 1001, 0);

    // msr_pack times the pieces by this rate and writes it into blockette 100: the actual rate where
    // the record has one, as libmseed reads it, else the rate of the factor and multiplier.
    record.samprate = hadActual ? double(actual.samprate) : msr_nomsamprate(&record);
    record.encoding = int8_t(pieceEncoding(record));
    record.reclen = MSEEDSplitter::PieceSize;
    // Blockette 1000's byte order is 0 (little-endian) or 1; libmseed passes any other value on
    // into pieces that it then cannot read again.
    record.byteorder = record.byteorder == 0 ? 0 : 1;
    return {fixed.samprate_fact, fixed.samprate_mult};
}

// Puts the record's own factor and multiplier into every piece, in the pieces' byte order
// (`bigEndian`): the nominal rate stays as the record gave it, whatever fraction libmseed would
// choose for the rate it packed by.
void keepRateFields(std::vector<char> &pieces, RateFields fields, bool bigEndian) {
    const bool swap = bigEndian != (ms_bigendianhost() != 0);
    if (swap) {
        ms_gswap2(&fields.factor);
        ms_gswap2(&fields.multiplier);
    }
    for (size_t at = 0; at < pieces.size(); at += MSEEDSplitter::PieceSize) {
        std::memcpy(&pieces[at + 32], &fields.factor, 2);
        std::memcpy(&pieces[at + 34], &fields.multiplier, 2);
    }
}

// True when libmseed reads the pieces back as 512-byte records holding `samples` samples in all: a
// record whose start time lies outside the years by which a header's byte order is told (1900 to
// 2100) gives pieces that read in the wrong byte order.
bool readBack(const std::vector<char> &pieces, int64_t samples) {
    int64_t held = 0;
    for (size_t at = 0; at < pieces.size(); at += MSEEDSplitter::PieceSize) {
        MSRecord *parsed = nullptr;
        const int result = unpackRecord(pieces.data() + at, MSEEDSplitter::PieceSize, &parsed, false);
        const std::unique_ptr<MSRecord, FreeRecord> owned(parsed);
        if (result != MS_NOERROR || parsed->reclen != MSEEDSplitter::PieceSize) return false;
        held += parsed->samplecnt;
    }
    return held == samples;
}

void collect(char *piece, int length, void *pieces) {
    static_cast<std::vector<char> *>(pieces)->insert(static_cast<std::vector<char> *>(pieces)->end(), piece,
                                                     piece + length);
}

}  // namespace

bool MSEEDSplitter::split(const char *record, size_t size) {
    silenceLibmseedLog();
    pieces.clear();
    if (size < size_t(MINRECLEN) || size > size_t(MAXRECLEN)) return false;
    MSRecord *parsed = nullptr;
    const int result = unpackRecord(record, size, &parsed, true);
    std::unique_ptr<MSRecord, FreeRecord> owned(parsed);
    if (result != MS_NOERROR || !parsed || !parsed->datasamples || parsed->numsamples <= 0) return false;

    const RateFields rate = makeTemplate(*parsed);
    int64_t packed = 0;
    if (msr_pack(parsed, collect, &pieces, &packed, 1, 0) < 0 || packed != parsed->numsamples ||
        pieces.size() % PieceSize != 0) {
        pieces.clear();
        return false;
    }
    keepRateFields(pieces, rate, parsed->byteorder == 1);
    if (!readBack(pieces, packed)) {
        pieces.clear();
        return false;
    }
    return true;
}

}  // namespace VARN
}  // namespace Orvik
