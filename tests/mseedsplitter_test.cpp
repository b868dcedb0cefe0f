// Splitting checked against libmseed itself: the reference records that libmseed packed, and records
// packed here, are split, and libmseed decodes the pieces into the samples, start times and header
// fields that it decodes from the original.
#include "client/mseedsplitter.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/referencerecords.h"
#include "tests/support/testdata.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::DecodedRecord;

std::vector<DecodedRecord> decodedPieces(const MSEEDSplitter &splitter) {
    std::vector<DecodedRecord> pieces;
    for (size_t i = 0; i < splitter.count(); ++i)
        pieces.push_back(Testing::decodeRecord(splitter.piece(i), MSEEDSplitter::PieceSize));
    return pieces;
}

// Every piece is a 512-byte record of the original's stream, at its nominal and its actual rate (its
// blockette 100), that starts at the time of its first sample in the original; together they hold
// the original's samples in order.
void expectPiecesOf(const DecodedRecord &original, const std::vector<DecodedRecord> &pieces, int encoding) {
    ASSERT_FALSE(pieces.empty());
    size_t offset = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "piece " << k);
        const DecodedRecord &piece = pieces[k];
        EXPECT_EQ(piece.bytes.size(), size_t(MSEEDSplitter::PieceSize));
        EXPECT_EQ(
            piece.network + "." + piece.station + "." + piece.location + "." + piece.channel,
            original.network + "." + original.station + "." + original.location + "." + original.channel);
        EXPECT_EQ(piece.quality, original.quality);
        EXPECT_EQ(piece.timeCorrection, original.timeCorrection);
        EXPECT_EQ(piece.activityFlags, original.activityFlags);
        EXPECT_EQ(piece.rate, original.rate);
        EXPECT_EQ(piece.actualRate, original.actualRate);
        EXPECT_EQ(piece.factor, original.factor);
        EXPECT_EQ(piece.multiplier, original.multiplier);
        EXPECT_EQ(piece.encoding, encoding);
        EXPECT_EQ(piece.type, original.type);
        EXPECT_EQ(piece.sequence, original.sequence + int(k));
        EXPECT_EQ(piece.start, original.sampleTime(int64_t(offset)));
        ASSERT_LE(offset + piece.values.size(), original.values.size());
        EXPECT_TRUE(std::equal(piece.values.begin(), piece.values.end(), original.values.begin() + offset));
        offset += piece.values.size();
    }
    EXPECT_EQ(offset, original.values.size());
}

TEST(MSEEDSplitter, EveryReferenceRecordSplitsIntoItsSamples) {
    const std::vector<std::string> files = Testing::referenceFiles();
    ASSERT_GE(files.size(), 30u);
    MSEEDSplitter splitter;
    for (const std::string &file : files) {
        const std::vector<DecodedRecord> records = Testing::readReference(file);
        ASSERT_FALSE(records.empty()) << file;
        for (size_t r = 0; r < records.size(); ++r) {
            SCOPED_TRACE(testing::Message() << file << " record " << r);
            const DecodedRecord &original = records[r];
            // A record without samples (a detection) passes on as it is: it has nothing to split.
            if (original.values.empty()) {
                EXPECT_FALSE(splitter.split(original.bytes.data(), original.bytes.size()));
                continue;
            }
            ASSERT_TRUE(splitter.split(original.bytes.data(), original.bytes.size()));
            const std::vector<DecodedRecord> pieces = decodedPieces(splitter);
            // A record without blockette 1000 holds Steim-1; its pieces say so.
            expectPiecesOf(original, pieces, original.encoding < 0 ? DE_STEIM1 : original.encoding);
            for (const DecodedRecord &piece : pieces) EXPECT_EQ(piece.timingQuality, original.timingQuality);
        }
    }
}

// Records packed here by libmseed: `count` samples i * 37 % 1000 - 500 from 2024-03-01 00:00:00.5.
std::string packed(double rate, int count, int reclen, int encoding, int byteorder) {
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, "XR");
    std::strcpy(msr->station, "PACK");
    std::strcpy(msr->channel, "HHZ");
    msr->starttime = ms_timestr2hptime(const_cast<char *>("2024-03-01T00:00:00.5"));
    msr->samprate = rate;
    msr->reclen = reclen;
    msr->encoding = int8_t(encoding);
    msr->byteorder = int8_t(byteorder);
    std::vector<int32_t> samples;
    for (int i = 0; i < count; ++i) samples.push_back(i * 37 % 1000 - 500);
    msr->datasamples = samples.data();
    msr->numsamples = count;
    msr->sampletype = 'i';
    std::string records;
    auto collect = [](char *record, int length, void *out) {
        static_cast<std::string *>(out)->append(record, size_t(length));
    };
    int64_t done = 0;
    msr_pack(msr, collect, &records, &done, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    EXPECT_EQ(done, count);
    return records;
}

// A start time has a resolution of 100 µs without blockette 1001: at 3 Hz the pieces need one.
TEST(MSEEDSplitter, PiecesOffTheTenthMillisecondGetTheirMicroseconds) {
    const struct {
        const char *name;
        double rate;
        int timingQuality;
    } cases[] = {
        {"3 Hz", 3, 0},
        {"128 Hz", 128, 0},
        {"20 Hz needs none", 20, -1},
    };
    MSEEDSplitter splitter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record = packed(c.rate, 3000, 4096, DE_STEIM2, 1).substr(0, 4096);
        const DecodedRecord original = Testing::decodeRecord(record.data(), record.size());
        ASSERT_EQ(original.timingQuality, -1);
        ASSERT_TRUE(splitter.split(record.data(), record.size()));
        const std::vector<DecodedRecord> pieces = decodedPieces(splitter);
        expectPiecesOf(original, pieces, DE_STEIM2);
        for (const DecodedRecord &piece : pieces) EXPECT_EQ(piece.timingQuality, c.timingQuality);
    }
}

// DWWSSN holds 16-bit integers, CDSN gain-ranged integers and GEOSCOPE gain-ranged values that libmseed
// decodes to floats; libmseed writes neither, so their pieces are Steim-2 and FLOAT32.
TEST(MSEEDSplitter, EncodingsLibmseedCannotWriteBecomeOnesThatHoldTheSamples) {
    const struct {
        const char *name;
        int encoding, pieceEncoding;
    } cases[] = {
        {"DWWSSN", DE_DWWSSN, DE_STEIM2},
        {"CDSN", DE_CDSN, DE_STEIM2},
        {"GEOSCOPE 16-bit, 3-bit exponent", DE_GEOSCOPE163, DE_FLOAT32},
    };
    MSEEDSplitter splitter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 16-bit big-endian integers read under another encoding's name.
        std::string record = packed(20, 1000, 1024, DE_INT16, 1).substr(0, 1024);
        ASSERT_EQ(uint8_t(record[48]) * 256 + uint8_t(record[49]), 1000);
        record[52] = char(c.encoding);
        const DecodedRecord original = Testing::decodeRecord(record.data(), record.size());
        ASSERT_TRUE(splitter.split(record.data(), record.size()));
        expectPiecesOf(original, decodedPieces(splitter), c.pieceEncoding);
    }
}

// Blockette 1000 holds 0 or 1 for the byte order; a record with another value there still gives
// pieces that libmseed reads again (found by fuzzing).
TEST(MSEEDSplitter, AByteOrderOtherThanZeroOrOneGivesReadablePieces) {
    std::string record = packed(20, 1000, 1024, DE_INT16, 1).substr(0, 1024);
    ASSERT_EQ(record[53], 1);
    record[53] = char(0xa6);
    const DecodedRecord original = Testing::decodeRecord(record.data(), record.size());
    MSEEDSplitter splitter;
    ASSERT_TRUE(splitter.split(record.data(), record.size()));
    expectPiecesOf(original, decodedPieces(splitter), DE_INT16);
}

TEST(MSEEDSplitter, RecordsThatCannotBeSplitGiveNoPieces) {
    std::string overclaimed = Testing::readTestData("mseed512_le.bin");
    overclaimed[30] = overclaimed[31] = char(0xff);
    std::string steim3 = packed(20, 100, 512, DE_STEIM2, 1);
    steim3[52] = 19;
    // A big-endian header of the year 59399 with little-endian data: its little-endian pieces would
    // read as big-endian ones, since the year tells the byte order only from 1900 to 2100 (found by
    // fuzzing).
    std::string year59399 = packed(20, 1000, 1024, DE_INT16, 1).substr(0, 1024);
    year59399[20] = char(0xe8);
    year59399[21] = char(0x07);
    year59399[53] = 0;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"no samples", Testing::readTestData("mseed512_le_no_samples.bin")},
        {"65535 samples claimed in 512 bytes", overclaimed},
        {"an encoding libmseed does not decode", steim3},
        {"64 bytes", Testing::readTestData("mseed512_le.bin").substr(0, 64)},
        {"no miniSEED at all", std::string(512, 'x')},
        {"a start in the year 59399", year59399},
    };
    MSEEDSplitter splitter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = packed(20, 1000, 4096, DE_STEIM2, 0);
        ASSERT_TRUE(splitter.split(before.data(), before.size()));
        ASSERT_GT(splitter.count(), 0u);
        EXPECT_FALSE(splitter.split(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(splitter.count(), 0u);
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
