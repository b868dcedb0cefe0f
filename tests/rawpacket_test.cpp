/*
 * Feeds hand-built sample bytes through stream buffers into raw data records and compares what is
 * kept, what times result and what is left in the stream. Two paths are covered: getData on a
 * record whose start time, frequency and type were set beforehand, and get, which takes type and
 * times from a 16-byte header in front of the samples. Most expectations derive from one fixture,
 * ten INT32 samples at 20 Hz, so one sample lasts 50 ms and takes four bytes. The sample values
 * count upwards, which lets a comparison show which samples a window or byte limit removed. The
 * last test drives the chunk reader directly, with offsets, counts and byte swapping.
 */
#include "client/rawpacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/bulkread.h"
#include "client/mseedpacket.h"
#include "client/riff.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdata.h"
#include "tests/support/tricklestream.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogLine;
using Lines = std::vector<LogLine>;

// 2024-02-29T12:34:56.789 UTC, a leap day with a fraction of a second, so the conversion through
// year, day of year and microseconds is exercised wherever this start is used.
const Time Start(1709210096, 789000);
// Ten samples at 20 Hz.
const Time End(1709210097, 289000);
// Stands for the packet that follows in the stream. If a read stops early or goes too far,
// draining the stream gives something other than exactly these four bytes.
const std::string Next = "NEXT";

// Both ends are included, and each value gives four bytes, lowest first: 1 becomes 01 00 00 00.
// The cast to unsigned keeps the shifts well defined for negative values too. With from above to
// the result is empty.
std::string int32s(int from, int to) {
    std::string bytes;
    for (int v = from; v <= to; ++v)
        for (int shift = 0; shift < 32; shift += 8) bytes += char((uint32_t(v) >> shift) & 0xff);
    return bytes;
}

// Takes everything still unread, in blocks, until sgetn delivers nothing more. It consumes the
// stream, so it has to be the last look at a buffer.
std::string drain(std::streambuf &buf) {
    std::string rest;
    char block[256];
    for (std::streamsize n; (n = buf.sgetn(block, sizeof(block))) > 0;) rest.append(block, size_t(n));
    return rest;
}

// Text for a failed comparison of log lines, with the level as its number.
std::string dump(const Lines &lines) {
    std::string all;
    for (const LogLine &line : lines) all += std::to_string(line.level) + ": " + line.text + "\n";
    return all;
}

// Configured as the packet loop configures a record for a RAW packet of INT32 at 20 Hz.
RawDataRecord int32Record(int numerator = 20, int denominator = 1) {
    // The setters are what getData relies on here: without a header in the stream, start time,
    // frequency and type have to be in place before it is called.
    RawDataRecord record;
    record.setStartTime(Start);
    record.setSamplingFrequency(numerator, denominator);
    record.setDataType(INT32);
    return record;
}

// Samples are chosen by their own start times: one that begins before the window's start is
// dropped, one that begins before the window's end is kept even if it runs past it.
TEST(RawDataRecord, GetDataWindowsAndLimits) {
    struct Case {
        const char *name;
        std::string payload;
        Time start, end;
        int maxBytes;
        ReadResult result;
        std::string kept;
        Time first, last;
        Lines lines;
    };
    const std::string ten = int32s(1, 10);
    // 2.4 sample periods, deliberately not a whole number. At the start this rounds up to 3
    // dropped samples, as the third begins at 0.10 s, before the window; at the end it rounds down
    // to 2, as the eighth begins at 0.35 s and the window ends at 0.38 s.
    const TimeSpan s012(0, 120000);
    // The byte limit counts only together with a window: 20 bytes clip ten samples to five in one
    // case and change nothing in the case without a window. In the reversed window, 8 samples fall
    // away from the front and 8 from the back of ten, so none remain and the read fails. The first
    // and last times given for failing cases are placeholders that are not compared.
    const Case cases[] = {
        {"no window", ten, Time(), Time(), -1, ReadComplete, ten, Start, End, {}},
        {"trailing bytes", ten + "XY", Time(), Time(), -1, ReadComplete, ten, Start, End, {}},
        {"start 0.12 s in",
         ten,
         Start + s012,
         Time(),
         -1,
         ReadComplete,
         int32s(4, 10),
         Time(1709210096, 939000),
         End,
         {{LL_DEBUG, "Triming packet start: added offset of 3 samples"}}},
        {"end 0.12 s early",
         ten,
         Time(),
         End - s012,
         -1,
         ReadComplete,
         int32s(1, 8),
         Start,
         Time(1709210097, 189000),
         {{LL_DEBUG, "Triming packet end: added offset of 2 samples"}}},
        {"both ends",
         ten + "XY",
         Start + s012,
         End - s012,
         -1,
         ReadComplete,
         int32s(4, 8),
         Time(1709210096, 939000),
         Time(1709210097, 189000),
         {{LL_DEBUG, "Triming packet start: added offset of 3 samples"},
          {LL_DEBUG, "Triming packet end: added offset of 2 samples"}}},
        {"byte limit",
         ten,
         Start,
         End + TimeSpan(1, 0),
         20,
         ReadClipped,
         int32s(1, 5),
         Start,
         Time(1709210097, 39000),
         {{LL_DEBUG, "Clip 10 available samples to 5"}}},
        {"byte limit without window", ten, Time(), Time(), 20, ReadComplete, ten, Start, End, {}},
        {"byte limit above the samples", ten, Start, End, 400, ReadComplete, ten, Start, End, {}},
        {"window start after its end",
         ten,
         Start + TimeSpan(0, 400000),
         Start + TimeSpan(0, 100000),
         -1,
         ReadFailed,
         "",
         Time(1709210097, 189000),
         Time(1709210097, 189000),
         {{LL_DEBUG, "Triming packet start: added offset of 8 samples"},
          {LL_DEBUG, "Triming packet end: added offset of 8 samples"}}},
        {"three bytes", "abc", Time(), Time(), -1, ReadFailed, "", Start, Start, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Testing::LogCapture log;
        RawDataRecord record = int32Record();
        Testing::TrickleStream in(c.payload + Next);
        // The limit equals the payload's size, which keeps Next out of reach while getData runs.
        // It is lifted with -1 before the drain below.
        in.buf.setReadLimit(int(c.payload.size()));
        EXPECT_EQ(record.getData(in.buf, int(c.payload.size()), c.start, c.end, c.maxBytes), c.result);
        EXPECT_EQ(log.lines(), c.lines) << dump(log.lines());
        EXPECT_EQ(std::string(record.data().begin(), record.data().end()), c.kept);
        // After a failed read just the result, the log and the empty buffer are checked; times,
        // sizes and stream position are left open.
        if (c.result == ReadFailed) continue;
        EXPECT_EQ(record.startTime(), c.first);
        EXPECT_EQ(record.header().samplingTimeAsTime(), c.first);
        EXPECT_EQ(record.endTime(), c.last);
        EXPECT_EQ(record.dataSize(false), c.kept.size());
        // The argument adds the 16 header bytes of the self-describing layout to the sample bytes.
        EXPECT_EQ(record.dataSize(true), c.kept.size() + 16);
        EXPECT_STREQ(record.formatName(), "RAW/INT32");
        // Skipped samples and trailing bytes are consumed: the next packet starts right after.
        in.buf.setReadLimit(-1);
        EXPECT_EQ(drain(in.buf), Next);
    }
}

// Touching is not overlapping: a window that ends exactly at the record's start, or starts exactly
// at its end, already misses it. The result names where the record lies relative to the window.
TEST(RawDataRecord, RecordOutsideTheWindowIsNotRead) {
    const std::string ten = int32s(1, 10);
    struct Case {
        Time start, end;
        ReadResult result;
    };
    const Case cases[] = {{Time(), Start, ReadAfterWindow},
                          {Time(1, 0), Start - TimeSpan(1, 0), ReadAfterWindow},
                          {End, Time(), ReadBeforeWindow},
                          {End + TimeSpan(5, 0), End + TimeSpan(6, 0), ReadBeforeWindow}};
    for (const Case &c : cases) {
        RawDataRecord record = int32Record();
        // The record holds old content first, so the test can tell that a rejected read leaves the
        // buffer alone as well as the stream.
        record.setBuffer("keep", 4);
        Testing::TrickleStream in(ten);
        EXPECT_EQ(record.getData(in.buf, int(ten.size()), c.start, c.end, -1), c.result);
        EXPECT_EQ(std::string(record.data().begin(), record.data().end()), "keep");
        EXPECT_EQ(drain(in.buf), ten);
    }
}

// With a numerator of 0 a sample has no duration, so there is nothing to trim by. All 40 bytes are
// kept although the window would drop samples and the limit of 8 would clip them, and the end time
// falls back to the start time.
TEST(RawDataRecord, WithoutSamplingFrequencyTheWindowIsIgnored) {
    const std::string ten = int32s(1, 10);
    RawDataRecord record = int32Record(0, 1);
    Testing::TrickleStream in(ten);
    EXPECT_EQ(record.getData(in.buf, int(ten.size()), Start + TimeSpan(0, 120000), End, 8), ReadComplete);
    EXPECT_EQ(record.data().size(), ten.size());
    EXPECT_EQ(record.endTime(), Start);
}

TEST(RawDataRecord, UnknownTypeAndNegativeSizeReadNothing) {
    const std::string ten = int32s(1, 10);
    {
        Testing::LogCapture log;
        RawDataRecord record = int32Record();
        // A type without a known sample size makes it impossible to count samples, so the read has
        // to fail before it touches the stream.
        record.setDataType(DataType(7));
        Testing::TrickleStream in(ten);
        EXPECT_EQ(record.getData(in.buf, int(ten.size()), Time(), Time(), -1), ReadFailed);
        EXPECT_EQ(log.lines(), Lines({{LL_WARNING, "unknown data type: 7"}}));
        EXPECT_EQ(drain(in.buf), ten);
    }
    {
        // A RAW packet shorter than its time prefix leaves a negative sample size.
        Testing::LogCapture log;
        RawDataRecord record = int32Record();
        Testing::TrickleStream in(ten);
        EXPECT_EQ(record.getData(in.buf, -5, Time(), Time(), -1), ReadFailed);
        EXPECT_TRUE(record.data().empty());
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(drain(in.buf), ten);
    }
}

// The announced size comes from the stream's sender and may be far larger than what follows. Here
// 2,000,000,000 bytes are announced and 100 arrive; the buffer has to grow with the arriving data,
// as reserving the announced size up front would break the capacity check.
TEST(RawDataRecord, ShortReadFailsWithoutGrowingBeyondWhatArrived) {
    RawDataRecord record = int32Record();
    record.setDataType(INT8);
    Testing::TrickleStream in(std::string(100, 'x'));
    EXPECT_EQ(record.getData(in.buf, 2000000000, Time(), Time(), -1), ReadFailed);
    EXPECT_EQ(record.data().size(), 100u);
    EXPECT_LE(record.data().capacity(), BulkReadStep);
    // The 100 bytes that arrived stay in the buffer, yet the record reports no data size, so after
    // a failure the two disagree and the buffer's length must not be taken for the record's.
    EXPECT_EQ(record.dataSize(false), 0u);
}

// 250000 samples make 1,000,000 bytes, and at 20 Hz they last 12500 s.
TEST(RawDataRecord, LargePacketIsReadWhole) {
    const std::string samples = int32s(1, 250000);
    RawDataRecord record = int32Record();
    Testing::TrickleStream in(samples, 1000);
    EXPECT_EQ(record.getData(in.buf, int(samples.size()), Time(), Time(), -1), ReadComplete);
    EXPECT_EQ(std::string(record.data().begin(), record.data().end()), samples);
    EXPECT_EQ(record.endTime(), Start + TimeSpan(12500, 0));
}

TEST(RawDataRecord, GetReadsTheSelfDescribingLayout) {
    std::string bytes = Testing::readTestData("raw_int32_10_samples.bin");
    {
        // No setter is called: type, start time and frequency all have to come from the bytes.
        RawDataRecord record;
        arraybuf in(&bytes[0], bytes.size());
        EXPECT_EQ(record.get(in, int(bytes.size()), Time(), Time(), -1), ReadComplete);
        EXPECT_EQ(record.header().dataType, INT32);
        EXPECT_EQ(record.startTime(), Start);
        EXPECT_EQ(record.endTime(), End);
        EXPECT_EQ(std::string(record.data().begin(), record.data().end()), int32s(1, 10));
        EXPECT_STREQ(record.formatName(), "RAW/INT32");
    }
    {
        Testing::LogCapture log;
        RawDataRecord record;
        arraybuf in(&bytes[0], bytes.size());
        // A size of 15 is too short for the header, and 16 leaves no sample behind it. Both fail
        // without a log line, unlike the header cut off by the stream itself in the next block.
        EXPECT_EQ(record.get(in, 15, Time(), Time(), -1), ReadFailed);
        EXPECT_EQ(record.get(in, 16, Time(), Time(), -1), ReadFailed);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        Testing::LogCapture log;
        RawDataRecord record;
        arraybuf in(&bytes[0], 10);
        EXPECT_EQ(record.get(in, int(bytes.size()), Time(), Time(), -1), ReadFailed);
        EXPECT_EQ(log.lines(), Lines({{LL_WARNING, "invalid raw header"}}));
    }
    {
        RawDataRecord windowed;
        arraybuf in(&bytes[0], bytes.size());
        // Trimming comes before clipping: the window drops samples 1 to 3, then 8 bytes leave room
        // for two of the remaining seven, samples 4 and 5. Clipping first would leave nothing
        // inside the window.
        EXPECT_EQ(windowed.get(in, int(bytes.size()), Start + TimeSpan(0, 120000), Time(), 8), ReadClipped);
        EXPECT_EQ(std::string(windowed.data().begin(), windowed.data().end()), int32s(4, 5));
    }
}

TEST(RawDataRecord, FixedRawIgnoresWindowAndLimit) {
    std::string bytes = Testing::readTestData("raw_int32_10_samples.bin");
    FixedRawDataRecord record;
    arraybuf in(&bytes[0], bytes.size());
    // A RAW record would be rejected here, since the window starts where the record ends. The
    // fixed kind takes all ten samples and reports a complete read.
    EXPECT_EQ(record.get(in, int(bytes.size()), End, End + TimeSpan(1, 0), 8), ReadComplete);
    EXPECT_EQ(std::string(record.data().begin(), record.data().end()), int32s(1, 10));
    EXPECT_STREQ(record.formatName(), "FIXEDRAW/INT32");
    EXPECT_EQ(record.packetType(), FIXEDRAW);
    EXPECT_EQ(RawDataRecord().packetType(), RAW);
}

TEST(RawDataRecord, ReadMetaDataLeavesTheSamples) {
    std::string bytes = Testing::readTestData("raw_int32_10_samples.bin");
    RawDataRecord record;
    arraybuf in(&bytes[0], bytes.size());
    DataRecord::Header header;
    Time first, last;
    // The end time is worked out without reading samples: the size less 16 header bytes gives 40
    // bytes, or ten INT32 samples of 50 ms. The stream is left at the first sample, as the drain
    // below shows.
    record.readMetaData(in, int(bytes.size()), header, first, last);
    EXPECT_EQ(header.dataType, INT32);
    EXPECT_EQ(first, Start);
    EXPECT_EQ(last, End);
    EXPECT_STREQ(record.formatName(), "RAW/INT32");
    EXPECT_EQ(drain(in), int32s(1, 10));

    Testing::LogCapture log;
    // The first header byte holds the data type.
    bytes[0] = 7;
    arraybuf unknown(&bytes[0], bytes.size());
    Time untouched(5, 0);
    // One variable serves as both start and end, so a write to either would show. With an unknown
    // type neither is set.
    record.readMetaData(unknown, int(bytes.size()), header, untouched, untouched);
    EXPECT_EQ(log.lines(), Lines({{LL_WARNING, "unknown data type: 7"}}));
    EXPECT_EQ(untouched, Time(5, 0));
}

// The start time set comes back from getData as the header's sampling time gives it: unchanged over
// the journal's years, where the fields hold every time; beyond them, as the breakdown wraps it.
TEST(RawDataRecord, StartTimeIsTheSamplingTimeConversion) {
    // The factor 31556952 is the mean Gregorian year in seconds, 365.2425 days, so the last two
    // entries reach their years only approximately.
    const Time times[] = {
        Start,
        Time(-62167219200L, 0),                                        // 0000-01-01T00:00:00
        Time(-62167219200L, -1),                                       // a microsecond before it
        Time(253402300799L, 999999),                                   // 9999-12-31T23:59:59.999999
        Time(253402300800L, 0),                                        // 10000-01-01T00:00:00
        Time(-1, -500000),                                             // before 1970
        Time(951782400, 0),                                            // 2000-02-29
        Time(long(32767 - 1970) * 31556952L, 0),                       // about the largest 16-bit year
        Time(long(32767 - 1970) * 31556952L + 400L * 31556952L, 123),  // beyond it
    };
    for (const Time &t : times) {
        SCOPED_TRACE(t.iso() + " " + std::to_string(t.seconds()));
        RawDataRecord record = int32Record();
        record.setStartTime(t);
        const std::string bytes = int32s(1, 10);
        Testing::TrickleStream in(bytes);
        ASSERT_EQ(record.getData(in.buf, int(bytes.size()), Time(), Time(), -1), ReadComplete);
        // Expected values come from a second header given the same time, not from t itself,
        // because a time outside the fields' range does not survive the breakdown and back.
        DataRecord::Header broken;
        broken.setSamplingTime(t);
        EXPECT_EQ(record.startTime(), broken.samplingTimeAsTime());
        const DataRecord::SamplingTime &kept = record.header().samplingTime;
        EXPECT_EQ(kept.year, broken.samplingTime.year);
        EXPECT_EQ(kept.yday, broken.samplingTime.yday);
        EXPECT_EQ(kept.hour, broken.samplingTime.hour);
        EXPECT_EQ(kept.minute, broken.samplingTime.minute);
        EXPECT_EQ(kept.second, broken.samplingTime.second);
        EXPECT_EQ(kept.usec, broken.samplingTime.usec);
    }
}

// A record without a type and one with an unlisted value both get UNKWN, so callers always have a
// name to print. The prefix depends on the class alone.
TEST(RawDataRecord, FormatNames) {
    EXPECT_STREQ(RawDataRecord().formatName(), "RAW/UNKWN");
    EXPECT_STREQ(FixedRawDataRecord().formatName(), "FIXEDRAW/UNKWN");
    const std::pair<DataType, const char *> cases[] = {
        {DOUBLE, "DOUBLE"}, {FLOAT, "FLOAT"}, {INT64, "INT64"},        {INT32, "INT32"},
        {INT16, "INT16"},   {INT8, "INT8"},   {DataType(-27), "UNKWN"}};
    for (const auto &c : cases) {
        RawDataRecord raw;
        FixedRawDataRecord fixed;
        raw.setDataType(c.first);
        fixed.setDataType(c.first);
        EXPECT_EQ(std::string(raw.formatName()), std::string("RAW/") + c.second);
        EXPECT_EQ(std::string(fixed.formatName()), std::string("FIXEDRAW/") + c.second);
    }
}

// The 16 buffered bytes stay the same while their meaning changes: 4 INT32 samples last 0.2 s at
// 20 Hz and 40 s at one per 10 s; as INT16 they are 8 samples and 80 s; as INT8 at 2 Hz, 16
// samples and 8 s. The end time has to be recomputed after each setter, not just when data is
// read.
TEST(RawDataRecord, EndTimeFollowsTheSetters) {
    RawDataRecord record = int32Record();
    record.setBuffer(int32s(1, 4).data(), 16);
    EXPECT_EQ(record.endTime(), Start + TimeSpan(0, 200000));
    record.setSamplingFrequency(1, 10);
    EXPECT_EQ(record.endTime(), Start + TimeSpan(40, 0));
    record.setDataType(INT16);
    EXPECT_EQ(record.endTime(), Start + TimeSpan(80, 0));
    record.setSamplingFrequency(0, 10);
    EXPECT_EQ(record.endTime(), Start);

    DataRecord::Header header;
    header.dataType = INT8;
    header.samplingFrequencyNumerator = 2;
    header.samplingFrequencyDenominator = 1;
    header.setSamplingTime(Start);
    record.setHeader(header);
    EXPECT_EQ(record.startTime(), Start);
    EXPECT_EQ(record.endTime(), Start + TimeSpan(8, 0));
}

// The session table gives 32-bit frequencies; the header's 16-bit fields cut them, the times do not.
TEST(RawDataRecord, FrequenciesBeyondSixteenBitsKeepTheirTimes) {
    const struct {
        int numerator, denominator;
        TimeSpan span;  // of ten samples
    } cases[] = {
        {1, 86400, TimeSpan(864000, 0)},
        {100000, 1, TimeSpan(0, 100)},
        {3, 100000, TimeSpan(333333, 333333)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
        RawDataRecord record = int32Record(c.numerator, c.denominator);
        // For example, 86400 is cut to 20864 and 100000 to 34464. A time computed from these
        // fields would be wrong, so the record has to keep the full numbers beside the header.
        EXPECT_EQ(record.header().samplingFrequencyNumerator, uint16_t(c.numerator));
        EXPECT_EQ(record.header().samplingFrequencyDenominator, uint16_t(c.denominator));
        const std::string payload = int32s(1, 10);
        arraybuf in(const_cast<char *>(payload.data()), payload.size());
        ASSERT_EQ(record.getData(in, int(payload.size()), Time(), Time(), -1), ReadComplete);
        EXPECT_EQ(record.endTime(), Start + c.span);
        // A window from just before the tenth sample keeps that sample alone, at its time in full.
        RawDataRecord windowed = int32Record(c.numerator, c.denominator);
        arraybuf again(const_cast<char *>(payload.data()), payload.size());
        // One microsecond before the tenth sample is later than the ninth one's start, so rounding
        // up skips nine. At 100000 Hz that is 89 of 90 microseconds, or 8.9 periods.
        const Time from = Start + sampleSpan(9, c.numerator, c.denominator) - TimeSpan(0, 1);
        ASSERT_EQ(windowed.getData(again, int(payload.size()), from, Time(), -1), ReadComplete);
        EXPECT_EQ(windowed.data().size(), 4u);
        EXPECT_EQ(windowed.startTime(), Start + sampleSpan(9, c.numerator, c.denominator));
    }
}

// At one sample every 2^31 - 1 s, the last 5000 of 10000 samples last longer than 64 bits of
// microseconds count: the window's end still drops exactly them.
TEST(RawDataRecord, AWindowEndFarBeforeTheRecordsEndDropsTheSamplesBehindIt) {
    RawDataRecord record = int32Record(1, INT32_MAX);
    const std::string payload = int32s(1, 10000);
    arraybuf in(const_cast<char *>(payload.data()), payload.size());
    // This is exactly where sample 5001 begins. A sample starting at the window's end is outside,
    // so 5000 remain and the record ends precisely at the window's end.
    const Time end = Start + sampleSpan(5000, 1, INT32_MAX);
    ASSERT_EQ(record.getData(in, int(payload.size()), Time(), end, -1), ReadComplete);
    EXPECT_EQ(record.data().size(), 5000u * 4);
    EXPECT_EQ(record.endTime(), end);
}

// The template arguments are the sample size in bytes and whether to swap each sample's bytes. An
// offset or count of -1 means none given: reading starts at the front and takes all whole samples.
TEST(VectorChunk, CountsOffsetsAndSwapping) {
    const std::string bytes = "ABCDEFGHIJKLMNOPQR";
    struct Case {
        int size, startOffset, count;
        bool result;
        std::string stored, rest;
    };
    // Five samples need 20 bytes, more than the 16 of the chunk, so that request fails before
    // anything is consumed. In the third case one sample is skipped, two are stored and the
    // remaining 6 bytes are consumed, so the next chunk starts in the right place. A negative size
    // counts as an empty chunk and succeeds.
    const Case cases[] = {
        {16, -1, 5, false, "", bytes + Next},
        {18, -1, -1, true, "ABCDEFGHIJKLMNOP", Next},
        {18, 1, 2, true, "EFGHIJKL", Next},
        {-4, -1, -1, true, "", bytes + Next},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.startOffset << " " << c.count);
        std::vector<char> target;
        Testing::TrickleStream in(bytes + Next);
        RIFF::VectorChunk<4, false> chunk(target, c.startOffset, c.count);
        EXPECT_EQ(chunk.get(in.buf, c.size), c.result);
        EXPECT_EQ(std::string(target.begin(), target.end()), c.stored);
        EXPECT_EQ(chunk.chunkSize(), int(c.stored.size()));
        EXPECT_EQ(drain(in.buf), c.rest);
    }

    // A skip the stream cannot make must not read the skipped bytes as samples.
    std::vector<char> target;
    std::string eight = bytes.substr(0, 8);
    arraybuf shortBuf(&eight[0], eight.size());
    // The chunk claims 16 bytes, so skipping 12 looks valid, but the stream ends after 8.
    EXPECT_FALSE((RIFF::VectorChunk<4, false>(target, 3, 1).get(shortBuf, 16)));
    EXPECT_TRUE(target.empty());

    std::vector<char> swapped;
    Testing::TrickleStream in(bytes);
    EXPECT_TRUE((RIFF::VectorChunk<4, true>(swapped).get(in.buf, 8)));
    EXPECT_EQ(std::string(swapped.begin(), swapped.end()), "DCBAHGFE");
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
