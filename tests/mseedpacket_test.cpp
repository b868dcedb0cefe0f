/*
 * Reads miniSEED records into MSEEDDataRecord and checks the times, rates, data types, Steim
 * frames and log lines that come out. Two paths lead in: get takes a record from a stream buffer,
 * here mostly through getRecord over a string in memory, and setData takes a finished block of
 * bytes through libmseed. Many cases copy a reference file and patch single header bytes, so the
 * byte offsets in the tests are those of the miniSEED fixed header and its blockettes. An
 * unreadable header does not fail the call: get still answers ReadComplete and the bytes are kept,
 * while the times stay invalid. A LogCapture has to exist before the call whose messages it
 * collects.
 */
#include "client/mseedpacket.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/bulkread.h"
#include "client/steimdecoder.h"
#include "tests/support/logcapture.h"
#include "tests/support/referencerecords.h"
#include "tests/support/stderrcapture.h"
#include "tests/support/testdata.h"
#include "tests/support/tricklestream.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogLine;
using Lines = std::vector<LogLine>;

// 2024-02-29 12:00:00 UTC, the start of every reference record before corrections.
const long Noon = 1709208000;

// Puts the captured lines into the failure text, one "level: text" per line, as the comparisons
// are made on whole vectors of LogLine.
std::string dump(const Lines &lines) {
    std::string all;
    for (const LogLine &line : lines) all += std::to_string(line.level) + ": " + line.text + "\n";
    return all;
}

LogLine W(const std::string &text) { return {LL_WARNING, text}; }
// Metadata messages logged at debug level carry the stream's identifier, those at warning level do
// not: the warnings in these tests concern headers or sizes refused before the codes are of use.
LogLine D(const std::string &text) { return {LL_DEBUG, "[XX.STA1..HHZ] read metadata: " + text}; }

// The announced size is separate from the number of bytes in the buffer, so a test can ask for 64
// of 512 bytes or for 513 where 512 exist. The string is not const because arraybuf works directly
// on its memory; callers with a const string copy it first.
ReadResult getRecord(MSEEDDataRecord &record, std::string &bytes, int size, const Time &start = Time(),
                     const Time &end = Time()) {
    arraybuf in(&bytes[0], bytes.size());
    return record.get(in, size, start, end, -1);
}

TEST(MSEEDDataRecord, ReferenceRecords) {
    struct Case {
        const char *file;
        Time start, end;
        DataType type;
        uint16_t numerator, denominator;
        Lines lines;
    };
    // All files here describe 100 samples at 20 Hz, so a record ends 100 / 20 = 5 s after its
    // start, one sample interval past its last sample. The 42 microseconds come from blockette
    // 1001; a chain that breaks off before it leaves the header's plain noon, the uncorrected
    // times. A time correction of half a second turns 42 into 500042, and a start 7 microseconds
    // before noon is written as Noon - 1 with 999993.
    const Time start(Noon, 42), end(Noon + 5, 42);
    const Time uncorrected(Noon, 0), uncorrectedEnd(Noon + 5, 0);
    const Case cases[] = {
        {"mseed512_le.bin", start, end, INT32, 20, 1, {}},
        {"mseed512_be.bin", start, end, INT32, 20, 1, {}},
        {"mseed4096_le.bin", start, end, INT32, 20, 1, {}},
        {"mseed512_le_time_correction.bin", Time(Noon, 500042), Time(Noon + 5, 500042), INT32, 20, 1, {}},
        {"mseed512_be_time_correction.bin", Time(Noon, 500042), Time(Noon + 5, 500042), INT32, 20, 1, {}},
        {"mseed512_le_time_correction_applied.bin", start, end, INT32, 20, 1, {}},
        {"mseed512_le_no_samples.bin", start, start, INT32, 20, 1, {}},
        {"mseed512_le_chain_100_1000_1001.bin",
         Time(Noon - 1, 999993),
         Time(Noon + 4, 999993),
         INT32,
         20,
         1,
         {}},
        {"mseed512_be_chain_100_1000_1001.bin",
         Time(Noon - 1, 999993),
         Time(Noon + 4, 999993),
         INT32,
         20,
         1,
         {}},
        {"mseed512_le_next_inside_blockette.bin",
         uncorrected,
         uncorrectedEnd,
         INT32,
         20,
         1,
         {D("offset to next blockette (52) is within current blockette ending at byte 56")}},
        {"mseed512_le_next_beyond_record.bin",
         uncorrected,
         uncorrectedEnd,
         INT32,
         20,
         1,
         {D("offset to next blockette (600) from type 1000 is beyond record length")}},
        {"mseed512_le_unknown_blockette.bin",
         uncorrected,
         uncorrectedEnd,
         UNKWN,
         20,
         1,
         {D("unknown blockette length for type 999")}},
        {"mseed512_le_blockette_truncated.bin",
         uncorrected,
         uncorrectedEnd,
         UNKWN,
         20,
         1,
         {D("blockette 1000 extends beyond record size, truncated?")}},
        // An offset of 0 is a record without blockettes: the blockettes behind the header are not
        // read, the times come from the fixed header alone.
        {"mseed512_le_blockette_offset_0.bin", uncorrected, uncorrectedEnd, UNKWN, 20, 1, {}},
        {"mseed512_le_bad_start_time.bin", Time(), Time(), UNKWN, 0, 0, {D("invalid start time")}},
        {"mseed512_le_bad_sequence.bin",
         Time(),
         Time(),
         UNKWN,
         0,
         0,
         {W("read metadata: invalid MSEED header")}},
        {"mseed512_le_bad_quality.bin",
         Time(),
         Time(),
         UNKWN,
         0,
         0,
         {W("read metadata: invalid MSEED header")}},
        {"mseed512_le_bad_hour.bin", Time(), Time(), UNKWN, 0, 0, {W("read metadata: invalid MSEED header")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Testing::LogCapture log;
        std::string bytes = Testing::readTestData(c.file);
        MSEEDDataRecord record;
        // Broken headers are expected to give ReadComplete too: the result tells that the bytes
        // arrived, and whether the metadata could be read shows in the times and the log.
        EXPECT_EQ(getRecord(record, bytes, int(bytes.size())), ReadComplete);
        // The whole list is compared, so an additional message fails the test just as a missing
        // one does, and cases with an empty list must stay silent.
        EXPECT_EQ(log.lines(), c.lines) << dump(log.lines());
        EXPECT_EQ(record.startTime(), c.start);
        EXPECT_EQ(record.endTime(), c.end);
        EXPECT_EQ(record.header().dataType, c.type);
        EXPECT_EQ(record.header().samplingFrequencyNumerator, c.numerator);
        EXPECT_EQ(record.header().samplingFrequencyDenominator, c.denominator);
        // An invalid start has no calendar fields to compare; the header then keeps the year 0.
        if (c.start.valid())
            EXPECT_EQ(record.header().samplingTimeAsTime(), c.start);
        else
            EXPECT_EQ(record.header().samplingTime.year, 0);
        EXPECT_EQ(std::string(record.data().begin(), record.data().end()), bytes);
        EXPECT_EQ(record.dataSize(false), bytes.size());
        EXPECT_EQ(record.dataSize(true), bytes.size());
    }
}

// The records of libmseed's packer start and end where libmseed times them: blockette 1001's
// microseconds, time corrections, slow rates, and blockette 100's actual rate in place of the nominal.
TEST(MSEEDDataRecord, TimesAreLibmseedsForEveryLibmseedRecord) {
    const std::vector<std::string> files = Testing::referenceFiles();
    // Without a lower bound on the files, an empty directory would let the loop below pass without
    // having checked a record.
    ASSERT_GE(files.size(), 30u);
    for (const std::string &file : files)
        for (Testing::DecodedRecord &original : Testing::readReference(file)) {
            SCOPED_TRACE(testing::Message() << file << " record " << original.sequence);
            MSEEDDataRecord record;
            ASSERT_EQ(getRecord(record, original.bytes, int(original.bytes.size())), ReadComplete);
            // libmseed counts time in microseconds since 1970, which division and remainder split
            // into the two parts of a Time: 1709208000000042 becomes 1709208000 s and 42
            // microseconds. For times before 1970 the remainder would be negative.
            EXPECT_EQ(record.startTime(),
                      Time(long(original.start / 1000000), long(original.start % 1000000)));
            EXPECT_EQ(record.endTime(), Time(long(original.end() / 1000000), long(original.end() % 1000000)));
        }
}

// The frames that the header reading hands to our Steim decoder, and the records it leaves to
// libmseed: anything that libmseed might read otherwise than we do.
TEST(MSEEDDataRecord, SteimFramesOfPlainRecordsOnly) {
    // The reference record: blockette 1000 at 48 (Steim-2, word order 0, 512 bytes), blockette 1001
    // at 56 (timing quality 0) ending the chain, 100 samples from byte 64.
    const std::string plain = Testing::readTestData("mseed512_le.bin");
    // Returns a changed copy and leaves the plain record alone, so the cases do not build on each
    // other. The bytes are unsigned char because values such as 0xe8 in braces would be a
    // narrowing error for a signed char.
    auto with = [&plain](size_t offset, std::initializer_list<unsigned char> bytes) {
        std::string changed = plain;
        for (unsigned char b : bytes) changed[offset++] = char(b);
        return changed;
    };
    // Offsets patched below: 20 year, 30 sample count, 40 time correction, 50 and 58 the
    // next-blockette offsets of blockettes 1000 and 1001, 52 encoding, 53 word order, 54 record
    // length as a power of two, 60 timing quality. Values are little-endian: {0x88, 0x13} is
    // 0x1388 = 5000, {0xe8, 0x03} is 1000, {0x00, 0x02} is 512. A length of 10 means 2^10 = 1024
    // bytes. The year {0x70, 0x70} reads 28784 in both byte orders.
    const struct {
        const char *name;
        std::string bytes;
        bool found;
        Steim kind;
        bool bigEndian;
        int samples, timingQuality, timeCorrection;
    } cases[] = {
        {"the reference record", plain, true, Steim::Two, false, 100, 0, 0},
        {"Steim-1", with(52, {10}), true, Steim::One, false, 100, 0, 0},
        {"word order 1", with(53, {1}), true, Steim::Two, true, 100, 0, 0},
        {"word order 0x80, a negative byte", with(53, {0x80}), true, Steim::Two, false, 100, 0, 0},
        {"timing quality 80", with(60, {80}), true, Steim::Two, false, 100, 80, 0},
        {"timing quality 200, a negative byte", with(60, {200}), true, Steim::Two, false, 100, -56, 0},
        {"without blockette 1001", with(50, {0, 0}), true, Steim::Two, false, 100, -1, 0},
        {"a time correction", with(40, {0x88, 0x13}), true, Steim::Two, false, 100, 0, 5000},
        {"the header big-endian", Testing::readTestData("mseed512_be.bin"), true, Steim::Two, true, 100, 0,
         0},
        {"32-bit integers", with(52, {3}), false, {}, {}, 0, 0, 0},
        {"a record length of 1024 in blockette 1000", with(54, {10}), false, {}, {}, 0, 0, 0},
        {"no samples", with(30, {0, 0}), false, {}, {}, 0, 0, 0},
        {"two blockettes 1000", with(56, {0xe8, 0x03}), false, {}, {}, 0, 0, 0},
        {"blockette 100 in the chain",
         Testing::readTestData("mseed512_le_chain_100_1000_1001.bin"),
         false,
         {},
         {},
         0,
         0,
         0},
        {"a chain that ends in a message",
         Testing::readTestData("mseed512_le_next_inside_blockette.bin"),
         false,
         {},
         {},
         0,
         0,
         0},
        {"a chain that ends at the record's end", with(58, {0x00, 0x02}), false, {}, {}, 0, 0, 0},
        {"no blockette at all",
         Testing::readTestData("mseed512_le_blockette_offset_0.bin"),
         false,
         {},
         {},
         0,
         0,
         0},
        {"a year valid in neither byte order", with(20, {0x70, 0x70}), false, {}, {}, 0, 0, 0},
        {"a 4096-byte record", Testing::readTestData("mseed4096_le.bin"), false, {}, {}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        MSEEDDataRecord record;
        ASSERT_EQ(getRecord(record, bytes, int(bytes.size())), ReadComplete);
        const SteimFrames *frames = record.steimFrames();
        // A null pointer is the answer for a record left to libmseed, not an error. The assertion
        // ends the test when it disagrees with the table, so the loop moves on below only for
        // cases that expect no frames.
        ASSERT_EQ(frames != nullptr, c.found);
        if (!frames) continue;
        EXPECT_EQ(frames->kind, c.kind);
        EXPECT_EQ(frames->bigEndian, c.bigEndian);
        EXPECT_EQ(frames->dataOffset, 64);
        EXPECT_EQ(frames->sampleCount, c.samples);
        // The quality is kept as a signed byte: 200 arrives as 200 - 256 = -56. A record without
        // blockette 1001 gives -1, which a stored byte of 255 would give as well.
        EXPECT_EQ(frames->timingQuality, c.timingQuality);
        EXPECT_EQ(frames->timeCorrection, c.timeCorrection);
    }
}

// What our header reading gives the decoder is what libmseed reads from the same record, and the
// samples are libmseed's.
TEST(MSEEDDataRecord, SteimFramesAreLibmseedsForEveryReferenceRecordOf512Bytes) {
    // Counts the records that really reached the decoder; the bound at the end keeps the test from
    // passing when the filters below skip them all.
    int found = 0;
    for (const std::string &file : Testing::referenceFiles())
        for (Testing::DecodedRecord &original : Testing::readReference(file)) {
            if (original.bytes.size() != 512) continue;
            SCOPED_TRACE(testing::Message() << file << " record " << original.sequence);
            MSEEDDataRecord record;
            ASSERT_EQ(getRecord(record, original.bytes, 512), ReadComplete);
            const SteimFrames *frames = record.steimFrames();
            const bool steim = original.encoding == DE_STEIM1 || original.encoding == DE_STEIM2;
            // Blockette 100 leaves the record to libmseed; a record without samples has no frames.
            const bool actualRate = file.find("_b100_") != std::string::npos;
            // Frames are expected exactly when the encoding is Steim-1 or Steim-2, no actual rate
            // is present and there are samples. Comparing in both directions also catches frames
            // offered for a record that should have none.
            EXPECT_EQ(frames != nullptr, steim && !actualRate && !original.values.empty());
            if (!frames) continue;
            MSRecord *parsed = nullptr;
            // The zero for the data flag makes libmseed parse the header and blockettes without
            // decoding samples. Starting from a null pointer lets it allocate the MSRecord, which
            // has to be released with msr_free.
            ASSERT_EQ(msr_unpack(&original.bytes[0], 512, &parsed, 0, 0), MS_NOERROR);
            EXPECT_EQ(int(frames->kind), int(parsed->Blkt1000->encoding));
            // Testing for greater than zero, not for nonzero, matches the signed reading of the
            // word order byte: 0x80 is negative and counts as little-endian.
            EXPECT_EQ(frames->bigEndian, parsed->byteorder > 0);
            EXPECT_EQ(frames->dataOffset, parsed->fsdh->data_offset);
            EXPECT_EQ(frames->sampleCount, parsed->samplecnt);
            // libmseed stores the quality unsigned; the cast brings it to the signed form of the
            // frames, so that 200 compares as -56.
            EXPECT_EQ(frames->timingQuality, parsed->Blkt1001 ? int8_t(parsed->Blkt1001->timing_qual) : -1);
            EXPECT_EQ(frames->timeCorrection, parsed->fsdh->time_correct);
            // Freed before the next ASSERT, which returns from the test on failure and would leak
            // the record if it stood first. The frames do not depend on it.
            msr_free(&parsed);
            std::vector<int32_t> samples(size_t(frames->sampleCount));
            ASSERT_TRUE(decodeSteimFrames(original.bytes.data(), 512, *frames, samples.data()));
            // Each 32-bit integer fits a double without rounding, so comparing for exact equality
            // is sound here.
            EXPECT_EQ(std::vector<double>(samples.begin(), samples.end()), original.values);
            ++found;
        }
    EXPECT_GE(found, 20);
}

// libmseed reads the byte orders and the encoding as its environment says; a record is then left to it.
TEST(MSEEDDataRecordDeathTest, LibmseedsEnvironmentLeavesTheFramesToIt) {
    // The threadsafe style starts the test program anew for each child, so the variable is set
    // there before this test reads a record, whatever the parent process has read already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *name : {"UNPACK_HEADER_BYTEORDER", "UNPACK_DATA_BYTEORDER", "UNPACK_DATA_FORMAT",
                             "UNPACK_DATA_FORMAT_FALLBACK"}) {
        SCOPED_TRACE(name);
        // Expectations that fail inside the child would not reach the parent, so the child reports
        // through its exit code: 0 when there are no frames, 1 when there are some. The setenv
        // stays in the child and does not touch the other tests.
        EXPECT_EXIT(
            {
                setenv(name, "1", 1);
                std::string bytes = Testing::readTestData("mseed512_le.bin");
                MSEEDDataRecord record;
                getRecord(record, bytes, 512);
                std::exit(record.steimFrames() == nullptr ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The blockette walk takes the length of blockettes 1000 and 1001 from SEED, not from libmseed's
// table: the two agree.
TEST(MSEEDDataRecord, BlocketteLengthsOf1000And1001AreLibmseeds) {
    // Types 1000 and 1001 have a fixed length, so the zeros are not a real blockette. Six bytes
    // still cover the length field of the variable type 2000, at bytes 4 and 5, should the lookup
    // read that far.
    const char head[6] = {};
    EXPECT_EQ(ms_blktlen(1000, head, 0), 8);
    EXPECT_EQ(ms_blktlen(1001, head, 0), 8);
}

TEST(MSEEDDataRecord, HeaderSamplingTime) {
    std::string bytes = Testing::readTestData("mseed512_be.bin");
    MSEEDDataRecord record;
    ASSERT_EQ(getRecord(record, bytes, 512), ReadComplete);
    const DataRecord::SamplingTime &t = record.header().samplingTime;
    EXPECT_EQ(t.year, 2024);
    // The day of the year counts from 0: 29 February is day 31 + 29 = 60 of the year and stands
    // here as 59.
    EXPECT_EQ(t.yday, 59);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.usec, 42);
    EXPECT_STREQ(record.formatName(), "MSEED");
    EXPECT_EQ(record.packetType(), MSEED);
}

// A positive factor is a rate in Hz and a negative one a period in seconds; a positive multiplier
// multiplies the rate and a negative one divides it. So -2 and -5 give 1 / (2 * 5) = 1/10 Hz, and
// 100 samples last 1000 s; 2 and -3 give 2/3 Hz and 150 s.
TEST(MSEEDDataRecord, SamplingFrequencyFromFactorAndMultiplier) {
    struct Case {
        int16_t factor, multiplier;
        uint16_t numerator, denominator;
        Time end;
    };
    const Time start(Noon, 42);
    // The cut fields keep the value modulo 65536: 256 * 256 = 65536 leaves the numerator 0, 288 *
    // 300 = 86400 leaves 20864, and 32768 * 32768 leaves 0. A zero factor or multiplier means no
    // rate: the fraction becomes 1/0 and the record ends where it starts, so code that divides by
    // the denominator has to expect 0 there.
    const Case cases[] = {
        {20, 1, 20, 1, Time(Noon + 5, 42)},
        {-10, 1, 1, 10, Time(Noon + 1000, 42)},
        {1, -10, 1, 10, Time(Noon + 1000, 42)},
        {-2, -5, 1, 10, Time(Noon + 1000, 42)},
        {-10, -1, 1, 10, Time(Noon + 1000, 42)},
        {2, -3, 2, 3, Time(Noon + 150, 42)},
        // Rates whose fraction does not fit the header's 16-bit fields: the fields are cut, the end
        // time is not. 100 samples at 65536 Hz last 1525.87 ms, at 1/86400 Hz 100 days.
        {256, 256, 0, 1, Time(Noon, 42 + 1525)},
        {-288, -300, 1, uint16_t(86400), Time(Noon + 8640000, 42)},
        {-32768, -32768, 1, 0, Time(Noon + 100L * 32768 * 32768, 42)},
        {-32768, 1, 1, 32768, Time(Noon + 3276800, 42)},
        {0, 1, 1, 0, start},
        {1, 0, 1, 0, start},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor << " " << c.multiplier);
        std::string bytes = Testing::readTestData("mseed512_le.bin");
        // The file's header is little-endian, so the low byte goes first. Masking and shifting do
        // this the same way on a host of either byte order.
        bytes[32] = char(c.factor & 0xff);
        bytes[33] = char((c.factor >> 8) & 0xff);
        bytes[34] = char(c.multiplier & 0xff);
        bytes[35] = char((c.multiplier >> 8) & 0xff);
        MSEEDDataRecord record;
        ASSERT_EQ(getRecord(record, bytes, 512), ReadComplete);
        EXPECT_EQ(record.header().samplingFrequencyNumerator, c.numerator);
        EXPECT_EQ(record.header().samplingFrequencyDenominator, c.denominator);
        EXPECT_EQ(record.startTime(), start);
        EXPECT_EQ(record.endTime(), c.end);
    }
    // 65535 samples of 2^30 seconds each: beyond 64 bits of microseconds, the end is still exact.
    std::string bytes = Testing::readTestData("mseed512_le.bin");
    // In little-endian order this is the sample count 65535 followed by -32768 twice. The
    // replacement names its length because the zero bytes would end a C string early. In
    // microseconds the span is about 7.04e19, against a 64-bit limit of about 9.22e18, so the end
    // has to be worked out with seconds and microseconds apart.
    const char wide[] = {char(0xff), char(0xff), 0, char(0x80), 0, char(0x80)};
    bytes.replace(30, 6, wide, 6);
    MSEEDDataRecord record;
    ASSERT_EQ(getRecord(record, bytes, 512), ReadComplete);
    EXPECT_EQ(record.endTime(), Time(Noon + 65535L * 32768 * 32768, 42));
}

// The sequence number's six bytes pass when each is a digit, a blank or a zero, and no other byte
// passes: every value at every position, and a few whole numbers.
TEST(MSEEDDataRecord, SequenceNumbersOfDigitsBlanksAndZerosOnly) {
    const std::string good = Testing::readTestData("mseed512_le.bin");
    // The result of get is ReadComplete for a refused header too, so a valid start time is what
    // tells that the sequence number passed. The LogCapture takes in the warnings of the many
    // refused records.
    const auto passes = [](const std::string &bytes) {
        Testing::LogCapture log;
        std::string copy = bytes;
        MSEEDDataRecord record;
        EXPECT_EQ(getRecord(record, copy, 512), ReadComplete);
        return record.startTime().valid();
    };
    // If the untouched record did not pass, every refusal below would be right for the wrong
    // reason.
    ASSERT_TRUE(passes(good));
    for (size_t position = 0; position < 6; ++position)
        for (int value = 0; value < 256; ++value) {
            // Starts again from the good record, so exactly one byte is in question at a time: 6
            // positions with 256 values, of which 12 pass at each.
            std::string bytes = good;
            bytes[position] = char(value);
            const bool expected = (value >= '0' && value <= '9') || value == ' ' || value == 0;
            EXPECT_EQ(passes(bytes), expected) << "byte " << value << " at " << position;
        }
    // A slash and a colon are the neighbours of the digits 0 and 9 in ASCII, so they catch a range
    // that is one too wide. The literals are split because a hexadecimal escape would swallow the
    // zeros after it, and to keep the zero byte apart from the 9.
    for (const char *sequence : {"000001", "      ",
                                 "12 4\0"
                                 "9",
                                 "99999:", "/00000",
                                 "\x80"
                                 "00000"}) {
        std::string bytes = good;
        // The length 6 is given here and for the text below, as the sequence with a zero byte
        // inside would otherwise be cut short.
        bytes.replace(0, 6, sequence, 6);
        const std::string text(sequence, 6);
        const bool expected = std::all_of(
            text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\0'; });
        EXPECT_EQ(passes(bytes), expected) << text;
    }
}

TEST(MSEEDDataRecord, BlocketteOffsetIntoTheHeaderStopsTheReading) {
    std::string bytes = Testing::readTestData("mseed512_le.bin");
    // Byte 46 is the low byte of the offset to the first blockette. 20 lies inside the 48-byte
    // fixed header, and unlike an offset of 0, or a chain that breaks further on, this leaves the
    // record without times.
    bytes[46] = 20;
    Testing::LogCapture log;
    MSEEDDataRecord record;
    EXPECT_EQ(getRecord(record, bytes, 512), ReadComplete);
    EXPECT_EQ(log.lines(), Lines{D("blockette offset points into header")}) << dump(log.lines());
    EXPECT_FALSE(record.startTime().valid());
    EXPECT_FALSE(record.endTime().valid());
}

// A header's sample count against what the data section (from byte 64 of the reference records) can
// hold in its encoding: a count beyond it would carry the end time far past the record's samples.
TEST(MSEEDDataRecord, SamplesFitTheDataSection) {
    // The data section has 512 - 64 = 448 bytes, or 7 Steim frames of 16 words. One word per frame
    // holds the codes and two in the first frame hold the integration constants, leaving 7 * 15 -
    // 2 = 103 words: 721 samples at 7 per word in Steim-2, 412 at 4 per word in Steim-1. At 4096
    // bytes, 63 * 15 - 2 = 943 words give 6601. Other encodings divide by the sample size, as 448
    // / 3 gives 149 whole GEOSCOPE samples.
    const struct {
        const char *name;
        const char *file;
        int encoding;  // -1: no blockettes at all
        uint16_t samples;
        bool fit;
    } cases[] = {
        {"Steim-2, 7 frames full", "mseed512_le.bin", DE_STEIM2, 721, true},
        {"Steim-2, one more", "mseed512_le.bin", DE_STEIM2, 722, false},
        {"Steim-2 announced to the limit", "mseed512_le.bin", DE_STEIM2, 65535, false},
        {"Steim-1, 7 frames full", "mseed512_le.bin", DE_STEIM1, 412, true},
        {"Steim-1, one more", "mseed512_le.bin", DE_STEIM1, 413, false},
        {"16-bit integers filling 448 bytes", "mseed512_le.bin", DE_INT16, 224, true},
        {"one 16-bit integer more", "mseed512_le.bin", DE_INT16, 225, false},
        {"32-bit integers, one more", "mseed512_le.bin", DE_INT32, 113, false},
        {"64-bit floats filling the record", "mseed512_le.bin", DE_FLOAT64, 56, true},
        {"text, one character more", "mseed512_le.bin", DE_ASCII, 449, false},
        {"GEOSCOPE 24-bit, one more", "mseed512_le.bin", DE_GEOSCOPE24, 150, false},
        {"an encoding of unknown layout", "mseed512_le.bin", 19, 65535, true},
        {"Steim-2, 63 frames of 4096 bytes full", "mseed4096_le.bin", DE_STEIM2, 6601, true},
        {"Steim-2, 4096 bytes and one more", "mseed4096_le.bin", DE_STEIM2, 6602, false},
        {"no blockette 1000: Steim-1, full", "mseed512_le.bin", -1, 412, true},
        {"no blockette 1000: Steim-1, one more", "mseed512_le.bin", -1, 413, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Testing::readTestData(c.file);
        // Copies the count in the host's byte order, which fits these little-endian files on a
        // little-endian host only.
        std::memcpy(&bytes[30], &c.samples, 2);
        if (c.encoding < 0)
            bytes[46] = bytes[47] = 0;
        else
            bytes[52] = char(c.encoding);
        MSEEDDataRecord record;
        ASSERT_EQ(getRecord(record, bytes, int(bytes.size())), ReadComplete);
        EXPECT_EQ(record.samplesFit(), c.fit);
        // The end time is the header's either way; the caller decides what to believe.
        EXPECT_EQ(record.endTime(), record.startTime() + TimeSpan(0, 50000L * c.samples));
    }
}

TEST(MSEEDDataRecord, Window) {
    struct Case {
        Time start, end;
        ReadResult result;
    };
    const Time first(Noon, 42), last(Noon + 5, 42);
    // Both bounds exclude a mere touch: a record that starts exactly at the window's end is after
    // it, and one that ends exactly at the window's start is before it. One microsecond of overlap
    // is enough for ReadComplete. Time() leaves a side open. In the last case the window is
    // reversed and both conditions hold, which fixes that the end is tested first.
    const Case cases[] = {
        {Time(), first, ReadAfterWindow},
        {Time(), first - TimeSpan(0, 1), ReadAfterWindow},
        {Time(), first + TimeSpan(0, 1), ReadComplete},
        {last, Time(), ReadBeforeWindow},
        {last - TimeSpan(0, 1), Time(), ReadComplete},
        {first - TimeSpan(10, 0), last + TimeSpan(10, 0), ReadComplete},
        {last, first, ReadAfterWindow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.iso() << " " << c.end.iso());
        std::string bytes = Testing::readTestData("mseed512_le.bin");
        MSEEDDataRecord record;
        EXPECT_EQ(getRecord(record, bytes, 512, c.start, c.end), c.result);
        // A record outside the window is still taken in whole, which also leaves the stream at the
        // start of the next one.
        EXPECT_EQ(std::string(record.data().begin(), record.data().end()), bytes);
    }
}

TEST(MSEEDDataRecord, RecordSizes) {
    std::string bytes = Testing::readTestData("mseed512_le.bin");
    {
        Testing::LogCapture log;
        MSEEDDataRecord record;
        // 64 bytes are too few for a record but can be read, so the call completes with the bytes
        // and a warning. Sizes of 0 and below fail before anything is read.
        EXPECT_EQ(getRecord(record, bytes, 64), ReadComplete);
        EXPECT_EQ(log.lines(), Lines({W("read metadata: invalid MSEED record size: 64")}));
        EXPECT_FALSE(record.startTime().valid());
        EXPECT_EQ(record.data().size(), 64u);
    }
    for (int size : {0, -1}) {
        Testing::LogCapture log;
        MSEEDDataRecord record;
        EXPECT_EQ(getRecord(record, bytes, size), ReadFailed);
        EXPECT_EQ(log.lines(), Lines({W("get: invalid size of record: " + std::to_string(size))}));
    }
    struct Case {
        int size;
        size_t available;
        Lines lines;
    };
    // These call readMetaData directly, as get refuses a size of 0 itself. The accepted sizes run
    // from 128 to 1048576, with 127 and 1048577 just outside; the size is judged before the buffer
    // is read. The buffer of 40 bytes then falls short of the 48-byte header.
    const Case metaCases[] = {
        {0, 512, {W("read metadata: invalid size of record: 0")}},
        {127, 512, {W("read metadata: invalid MSEED record size: 127")}},
        {1048577, 512, {W("read metadata: invalid MSEED record size: 1048577")}},
        {512, 40, {W("read metadata: input buffer underflow: only 40/48 bytes read")}},
        {128, 128, {}},
    };
    for (const Case &c : metaCases) {
        SCOPED_TRACE(c.size);
        Testing::LogCapture log;
        MSEEDDataRecord record;
        arraybuf in(&bytes[0], c.available);
        DataRecord::Header header;
        Time start, end;
        record.readMetaData(in, c.size, header, start, end);
        EXPECT_EQ(log.lines(), c.lines) << dump(log.lines());
        EXPECT_EQ(start.valid(), c.lines.empty());
    }
}

TEST(MSEEDDataRecord, LyingSizeFailsWithoutGrowingBeyondWhatArrived) {
    Testing::LogCapture log;
    Testing::TrickleStream in(Testing::readTestData("mseed512_le.bin").substr(0, 100));
    MSEEDDataRecord record;
    EXPECT_EQ(record.get(in.buf, 2000000000, Time(), Time(), -1), ReadFailed);
    EXPECT_EQ(log.lines(), Lines({W("get: input buffer underflow: only 100/2000000000 bytes read")}));
    EXPECT_EQ(record.data().size(), 100u);
    // The size is only a claim by the sender, so the buffer may grow with what arrives, not to the
    // announced 2000000000 bytes at once. The capacity is checked because the size alone would not
    // show such a reservation.
    EXPECT_LE(record.data().capacity(), BulkReadStep);

    // A record one byte short of its announced size.
    log.clear();
    std::string bytes = Testing::readTestData("mseed512_le.bin");
    EXPECT_EQ(getRecord(record, bytes, 513), ReadFailed);
    EXPECT_EQ(log.lines(), Lines({W("get: input buffer underflow: only 512/513 bytes read")}));
}

TEST(MSEEDDataRecord, RealRecordsAreReadWholeFromATricklingStream) {
    std::string record4096 = Testing::readTestData("mseed4096_le.bin");
    std::string largest = Testing::readTestData("mseed512_le.bin");
    // 1048576 bytes is the largest size accepted. The filler lies behind the original 512 bytes
    // and the header is unchanged, so the times below stay the same.
    largest.resize(1048576, '\x5a');
    // Pointers, because a braced list of strings would copy the megabyte.
    for (const std::string *bytes : {&record4096, &largest}) {
        SCOPED_TRACE(bytes->size());
        // NEXT stands for the record that follows in the stream; the comparison of the bytes shows
        // that none of it was taken in.
        Testing::TrickleStream in(*bytes + "NEXT", bytes == &largest ? 4096 : 7);
        in.buf.setReadLimit(int(bytes->size()));
        MSEEDDataRecord record;
        EXPECT_EQ(record.get(in.buf, int(bytes->size()), Time(), Time(), -1), ReadComplete);
        EXPECT_EQ(std::string(record.data().begin(), record.data().end()), *bytes);
        EXPECT_EQ(record.startTime(), Time(Noon, 42));
        EXPECT_EQ(record.endTime(), Time(Noon + 5, 42));
    }
}

TEST(MSEEDDataRecord, SetDataReadsThroughLibmseed) {
    for (const char *file : {"mseed512_le.bin", "mseed512_be.bin", "mseed512_le_time_correction.bin"}) {
        SCOPED_TRACE(file);
        std::string bytes = Testing::readTestData(file);
        // The same bytes go in by both paths: the reference through get, the other record through
        // setData, whose times must agree, including the 42 microseconds and the time correction.
        MSEEDDataRecord reference, record;
        ASSERT_EQ(getRecord(reference, bytes, int(bytes.size())), ReadComplete);
        record.setData(bytes.data(), bytes.size());
        EXPECT_EQ(std::string(record.data().begin(), record.data().end()), bytes);
        EXPECT_EQ(record.startTime(), reference.startTime());
        EXPECT_EQ(record.endTime(), reference.endTime());
        EXPECT_EQ(record.header().samplingFrequencyNumerator, 20);
        EXPECT_EQ(record.header().samplingFrequencyDenominator, 1);
        EXPECT_EQ(record.header().samplingTimeAsTime(), reference.startTime());
        // Without decoding, libmseed names no sample type.
        EXPECT_EQ(record.header().dataType, UNKWN);
    }
}

// libmseed reads 48 header bytes whatever length it is given (an empty record made it read address 0):
// lengths outside what libmseed takes for a record are refused before it is called.
TEST(MSEEDDataRecord, SetDataRefusesLengthsLibmseedCannotRead) {
    const std::string record = Testing::readTestData("mseed512_le.bin");
    for (size_t size : {size_t(0), size_t(1), size_t(47), size_t(127), size_t(MAXRECLEN) + 1}) {
        SCOPED_TRACE(size);
        // substr stops at the 512 bytes there are, and the resize fills up with zeros, so the
        // longest case really owns all the bytes it announces.
        std::string bytes = record.substr(0, size);
        bytes.resize(size, '\0');
        Testing::LogCapture log;
        MSEEDDataRecord out;
        out.setData(bytes.data(), bytes.size());
        EXPECT_EQ(log.lines(), Lines({W("read metadata: read error: " + std::to_string(MS_OUTOFRANGE))}));
        EXPECT_FALSE(out.startTime().valid());
        // Refusing the length concerns the metadata only; the bytes are stored all the same.
        EXPECT_EQ(out.data().size(), size);
    }
}

// The slowest rate a factor and a multiplier give, 1 / (32767 * 32767) Hz, makes 65535 samples last
// longer than 64 bits of microseconds hold: the span stays the largest there is (found by mseedpacket_fuzz).
TEST(MSEEDDataRecord, SetDataHoldsAnEndlessSpanAtTheLargestSpan) {
    std::string bytes = Testing::readTestData("mseed512_le.bin");
    const uint16_t samples = 65535;
    const int16_t slowest = -32767;
    std::memcpy(&bytes[30], &samples, 2);
    std::memcpy(&bytes[32], &slowest, 2);
    std::memcpy(&bytes[34], &slowest, 2);
    MSEEDDataRecord record;
    record.setData(bytes.data(), bytes.size());
    ASSERT_TRUE(record.startTime().valid());
    // 9223372036854 s and 775807 microseconds are 2^63 - 1 microseconds. The true span is 65535 *
    // 32767 * 32767 s, about 7.04e19 microseconds. Here setData differs from get, which gives the
    // exact end for a span of this order.
    EXPECT_EQ(record.endTime(), record.startTime() + TimeSpan(9223372036854L, 775807L));
}

// libmseed copies a blockette 500 whole (200 bytes) even when it starts 112 bytes before the end of the
// record; the AddressSanitizer build sees any read past the record (found by mseedpacket_fuzz).
TEST(MSEEDDataRecord, SetDataWithABlocketteOverTheEndReadsOnlyTheRecord) {
    std::string bytes = Testing::readTestData("mseed512_le.bin");
    // The blockette at 400 would reach to byte 600, 88 bytes beyond the record. Pointing the
    // header's offset straight at it takes blockettes 1000 and 1001 out of the chain, and the next
    // offset of 0 ends the chain there.
    const uint16_t at = 400, type = 500, none = 0;
    std::memcpy(&bytes[46], &at, 2);
    std::memcpy(&bytes[at], &type, 2);
    std::memcpy(&bytes[at + 2], &none, 2);
    // An allocation of exactly the record, so that a read past it is one past the heap block.
    std::vector<char> record(bytes.begin(), bytes.end());
    MSEEDDataRecord out;
    out.setData(record.data(), record.size());
    // The 42 microseconds are gone because blockette 1001 is no longer reached.
    EXPECT_EQ(out.startTime(), Time(Noon, 0));
    EXPECT_EQ(out.endTime(), Time(Noon + 5, 0));
}

TEST(MSEEDDataRecord, LibmseedErrorsAreOursAlone) {
    Testing::LogCapture log;
    // 512 bytes is a length libmseed accepts, so the refusal comes from the content, with
    // MS_NOTSEED and not MS_OUTOFRANGE.
    std::string garbage(512, 'x');
    MSEEDDataRecord record;
    // Has to be in place before setData, or a message printed by libmseed during the call would
    // escape the check.
    Testing::StandardErrorCapture stderrText;
    record.setData(garbage.data(), garbage.size());
    // libmseed's own complaint about the garbage goes nowhere; ours goes through the log table.
    EXPECT_EQ(stderrText.text(), "");
    EXPECT_EQ(log.lines(), Lines({W("read metadata: read error: " + std::to_string(MS_NOTSEED))}));
    EXPECT_FALSE(record.startTime().valid());
    EXPECT_EQ(std::string(record.data().begin(), record.data().end()), garbage);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
