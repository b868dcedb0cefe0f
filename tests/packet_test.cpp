/*
 * Pins down the byte layout, comparison and time arithmetic of the 16-byte raw record header,
 * together with the array-backed stream buffer it is read from and written to. One fixture header
 * and a reference file describe the same bytes, so writing and reading are both tested against the
 * file rather than against each other. Sample spans are compared with exact integer values, first
 * through the header's rate fields and then through the free function sampleSpan with wider
 * operands. The buffer tests read, seek and write on memory that the test itself owns.
 */
#include "client/packet.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "client/mseedpacket.h"
#include "tests/support/testdata.h"

namespace Orvik {
namespace VARN {
namespace {

// Must stay in step with raw_header_int32_20hz.bin, which the tests below compare it with. Day
// numbers count from 0, so yday 59 of 2024 is 29 February.
DataRecord::Header int32Header() {
    DataRecord::Header h;
    h.dataType = INT32;
    h.samplingTime.year = 2024;
    h.samplingTime.yday = 59;
    h.samplingTime.hour = 12;
    h.samplingTime.minute = 34;
    h.samplingTime.second = 56;
    h.samplingTime.usec = 789000;
    h.samplingFrequencyNumerator = 20;
    h.samplingFrequencyDenominator = 1;
    return h;
}

// Goes field by field because the header's own != ignores the sampling time and would let a
// wrongly decoded time pass.
void expectSameHeader(const DataRecord::Header &a, const DataRecord::Header &b) {
    EXPECT_EQ(a.dataType, b.dataType);
    EXPECT_EQ(a.samplingTime.year, b.samplingTime.year);
    EXPECT_EQ(a.samplingTime.yday, b.samplingTime.yday);
    EXPECT_EQ(a.samplingTime.hour, b.samplingTime.hour);
    EXPECT_EQ(a.samplingTime.minute, b.samplingTime.minute);
    EXPECT_EQ(a.samplingTime.second, b.samplingTime.second);
    EXPECT_EQ(a.samplingTime.usec, b.samplingTime.usec);
    EXPECT_EQ(a.samplingFrequencyNumerator, b.samplingFrequencyNumerator);
    EXPECT_EQ(a.samplingFrequencyDenominator, b.samplingFrequencyDenominator);
}

TEST(Header, WritesTheReferenceBytes) {
    // The 0xff filling makes a zero byte that put() fails to write show up as a difference.
    std::string written(16, '\xff');
    arraybuf out(&written[0], written.size());
    EXPECT_TRUE(int32Header().put(out));
    EXPECT_EQ(written, Testing::readTestData("raw_header_int32_20hz.bin"));
}

TEST(Header, ReadsTheReferenceBytes) {
    std::string bytes = Testing::readTestData("raw_header_int32_20hz.bin");
    arraybuf in(&bytes[0], bytes.size());
    DataRecord::Header h;
    EXPECT_TRUE(h.get(in));
    expectSameHeader(h, int32Header());
    // Exactly the header is consumed, which leaves the stream at the first byte after it.
    EXPECT_EQ(in.pubseekoff(0, std::ios_base::cur, std::ios_base::in), 16);
}

TEST(Header, DataTypeByteIsSignExtended) {
    std::string bytes = Testing::readTestData("raw_header_int32_20hz.bin");
    // The data type is the first byte: 0xe5 is 229 unsigned, and 229 - 256 = -27 as a signed byte.
    // Such a type is still read successfully, but its sample size is 0.
    bytes[0] = '\xe5';
    arraybuf in(&bytes[0], bytes.size());
    DataRecord::Header h;
    EXPECT_TRUE(h.get(in));
    EXPECT_EQ(h.dataType, -27);
    EXPECT_EQ(dataTypeSize(h.dataType), 0);
}

TEST(Header, ShortStreamFails) {
    // One byte less than a header needs, here for reading and below for writing.
    std::string bytes = Testing::readTestData("raw_header_int32_20hz.bin").substr(0, 15);
    arraybuf in(&bytes[0], bytes.size());
    DataRecord::Header h;
    EXPECT_FALSE(h.get(in));

    std::string small(15, '\0');
    arraybuf out(&small[0], small.size());
    EXPECT_FALSE(int32Header().put(out));
}

TEST(Header, CompatibilityIgnoresTheSamplingTime) {
    DataRecord::Header other = int32Header();
    other.samplingTime.second = 0;
    EXPECT_TRUE(int32Header().compatible(other));
    EXPECT_FALSE(int32Header() != other);

    // Each entry differs from the fixture in one field only, so a comparison that skips that field
    // fails here. != has to be the exact opposite of compatible().
    DataRecord::Header changes[3] = {int32Header(), int32Header(), int32Header()};
    changes[0].dataType = INT16;
    changes[1].samplingFrequencyNumerator = 40;
    changes[2].samplingFrequencyDenominator = 2;
    for (const DataRecord::Header &changed : changes) {
        EXPECT_FALSE(int32Header().compatible(changed));
        EXPECT_TRUE(int32Header() != changed);
    }
}

TEST(Header, SamplingTimeConversion) {
    // 1709210096 is 19782 days of 86400 s, which is 2024-01-01 (day 19723) plus 59, and 45296 s
    // for 12:34:56.
    EXPECT_EQ(int32Header().samplingTimeAsTime(), Time(1709210096, 789000));

    DataRecord::Header h;
    const Time halfPastNewYear(2024, 1, 1, 0, 0, 0, 500000);
    h.setSamplingTime(halfPastNewYear);
    EXPECT_EQ(h.samplingTime.year, 2024);
    EXPECT_EQ(h.samplingTime.yday, 0);
    EXPECT_EQ(h.samplingTime.hour, 0);
    EXPECT_EQ(h.samplingTime.minute, 0);
    EXPECT_EQ(h.samplingTime.second, 0);
    EXPECT_EQ(h.samplingTime.usec, 500000);
    // Setting the time leaves the data type of a fresh header untouched.
    EXPECT_EQ(h.dataType, UNKWN);
    EXPECT_EQ(h.samplingTimeAsTime(), halfPastNewYear);

    // The last day of a leap year, and a day number only a broken header carries: no 32-bit overflow.
    h.samplingTime.yday = 365;
    EXPECT_EQ(h.samplingTimeAsTime(), Time(2024, 12, 31, 0, 0, 0, 500000));
    h.samplingTime.yday = 65535;
    // 65535 days are 5662224000 s, more than even an unsigned 32-bit integer holds.
    EXPECT_EQ(h.samplingTimeAsTime(), halfPastNewYear + TimeSpan(65535L * 86400L, 0L));
}

TEST(Header, SampleSpan) {
    struct Case {
        int64_t samples;
        uint16_t numerator, denominator;
        long seconds, microseconds;
    };
    // The span is samples * denominator / numerator seconds, cut to whole microseconds and not
    // rounded: 7 samples at 3/2 Hz last 14/3 s, giving 4 s and 666666 us. A zero on either side of
    // the rate gives an empty span instead of a division by zero.
    const Case cases[] = {
        {100, 20, 1, 5, 0},
        {1, 3, 1, 0, 333333},
        {7, 3, 2, 4, 666666},
        {1, 1, 10, 10, 0},
        {0, 20, 1, 0, 0},
        {100, 0, 1, 0, 0},
        {100, 20, 0, 0, 0},
        // Counts a packet size can announce, at the slowest rate: the product exceeds 64 bits.
        {INT32_MAX, 1, 65535, long(INT32_MAX) * 65535, 0},
        {INT32_MAX, 7, 65535, long(INT32_MAX) * 65535 / 7, long(INT32_MAX) * 65535 % 7 * 1000000 / 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " at " << c.numerator << "/" << c.denominator);
        DataRecord::Header h;
        h.samplingFrequencyNumerator = c.numerator;
        h.samplingFrequencyDenominator = c.denominator;
        TimeSpan span = h.sampleSpan(c.samples);
        EXPECT_EQ(span.seconds(), c.seconds);
        EXPECT_EQ(span.microseconds(), c.microseconds);
        // An empty span alone does not tell a missing rate from a count of 0, so the rate check is
        // tested separately.
        EXPECT_EQ(h.hasSamplingFrequency(), c.numerator != 0 && c.denominator != 0);
    }
}

// The rule in full width, as miniSEED factors and multipliers and 32-bit session frequencies need it.
TEST(SampleSpan, WideRates) {
    struct Case {
        const char *name;
        int64_t samples, numerator, denominator;
        long seconds, microseconds;
    };
    // Truncation shows at the fast rates: 100 / 65536 s is 1525.8 us and yields 1525. A numerator
    // or denominator that is not positive gives an empty span, never a negative one.
    const Case cases[] = {
        {"one sample a day", 100, 1, 86400, 8640000, 0},
        {"one sample a minute", 7, 1, 60, 420, 0},
        {"65536 Hz", 100, 65536, 1, 0, 1525},
        {"2/3 Hz", 7, 2, 3, 10, 500000},
        {"the slowest SEED rate, 1/2^30 Hz", 65535, 1, 1L << 30, 65535L << 30, 0},
        {"the fastest SEED rate, 2^30 Hz", 65535, 1L << 30, 1, 0, 61},
        {"a 32-bit count at a 32-bit denominator", INT32_MAX, 3, INT32_MAX, long(INT32_MAX) * INT32_MAX / 3,
         long(INT32_MAX) * INT32_MAX % 3 * 1000000 / 3},
        {"no numerator", 100, 0, 1, 0, 0},
        {"negative numerator", 100, -20, 1, 0, 0},
        {"negative denominator", 100, 20, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TimeSpan span = sampleSpan(c.samples, c.numerator, c.denominator);
        EXPECT_EQ(span.seconds(), c.seconds);
        EXPECT_EQ(span.microseconds(), c.microseconds);
    }
}

// Where samples * denominator * 1000000 leaves 64 bits the span is formed in 128: both sides of that
// edge give the one truncated quotient.
TEST(SampleSpan, BothSidesOfSixtyFourBits) {
    // 2^63 / 10^6 = 9223372036854.775808: products just below and just above 2^63.
    const int64_t edge = 9223372036854;
    // Times 1000000, edge stays below 2^63 and edge + 1 goes above it; edge * 3 passes 2^64 too,
    // so an unsigned 64-bit product would not do either.
    for (int64_t samples : {edge - 1, edge, edge + 1, edge * 3})
        for (int64_t numerator : {int64_t(1), int64_t(7), int64_t(1) << 40}) {
            SCOPED_TRACE(testing::Message() << samples << " samples at " << numerator << " Hz");
            // Multiplies before the single division, so the expected value is truncated once, then
            // split into seconds and microseconds.
            const __int128 micros = __int128(samples) * 1000000 / numerator;
            const TimeSpan span = sampleSpan(samples, numerator, 1);
            EXPECT_EQ(span.seconds(), long(micros / 1000000));
            EXPECT_EQ(span.microseconds(), long(micros % 1000000));
        }
    // A denominator whose product with the count alone leaves 64 bits.
    const TimeSpan wide = sampleSpan(int64_t(1) << 40, 3, int64_t(1) << 30);
    // 2^40 samples times a denominator of 2^30 make 2^70, before the factor for microseconds.
    const __int128 micros = (__int128(1) << 70) * 1000000 / 3;
    EXPECT_EQ(wide.seconds(), long(micros / 1000000));
    EXPECT_EQ(wide.microseconds(), long(micros % 1000000));
}

TEST(DataTypeSize, ByType) {
    // UNKWN and the number 7 have no sample size and give 0, which callers must rule out before
    // dividing by it.
    const std::pair<DataType, int> cases[] = {{DOUBLE, 8}, {FLOAT, 4}, {INT64, 8}, {INT32, 4},
                                              {INT16, 2},  {INT8, 1},  {UNKWN, 0}, {DataType(7), 0}};
    for (const auto &c : cases) EXPECT_EQ(dataTypeSize(c.first), c.second) << c.first;
}

// A relative seek by 0 reports the read position without moving it.
std::streamoff inPosition(arraybuf &buf) { return buf.pubseekoff(0, std::ios_base::cur, std::ios_base::in); }

TEST(ArrayBuf, ReadsUpToTheEnd) {
    char bytes[4] = {'a', 'b', 'c', 'd'};
    arraybuf buf(bytes, sizeof(bytes));
    char dest[10] = {};
    // Asking for more than is left gives a short count, not an error; the next read gives 0.
    EXPECT_EQ(buf.sgetn(dest, 10), 4);
    EXPECT_EQ(std::string(dest, 4), "abcd");
    EXPECT_EQ(buf.sgetn(dest, 10), 0);
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
}

// Valid positions run from 0 to the size, 4 here, which is the end itself. A seek outside that
// range returns -1 and leaves the position where it was.
TEST(ArrayBuf, SeekOffMovesTheReadPositionOnly) {
    char bytes[4] = {'a', 'b', 'c', 'd'};
    arraybuf buf(bytes, sizeof(bytes));
    const auto in = std::ios_base::in, out = std::ios_base::out;
    EXPECT_EQ(buf.pubseekoff(-1, std::ios_base::end, in), 3);
    EXPECT_EQ(buf.sgetc(), 'd');
    EXPECT_EQ(buf.pubseekoff(1, std::ios_base::cur, in), 4);
    EXPECT_EQ(buf.pubseekoff(1, std::ios_base::cur, in), -1);
    EXPECT_EQ(inPosition(buf), 4);
    EXPECT_EQ(buf.pubseekoff(-5, std::ios_base::cur, in), -1);
    // Added to the current position 4, LLONG_MAX overflows, so the range has to be checked without
    // forming that sum.
    EXPECT_EQ(buf.pubseekoff(LLONG_MAX, std::ios_base::cur, in), -1);
    EXPECT_EQ(buf.pubseekoff(LLONG_MIN, std::ios_base::cur, in), -1);
    EXPECT_EQ(inPosition(buf), 4);
    // A relative seek for the write side alone is refused; with both sides asked for, only the
    // read side moves.
    EXPECT_EQ(buf.pubseekoff(0, std::ios_base::beg, out), -1);
    EXPECT_EQ(buf.pubseekoff(1, std::ios_base::beg, in | out), 1);
    // The write position did not follow.
    buf.sputc('X');
    EXPECT_EQ(std::string(bytes, 4), "Xbcd");
}

// Unlike seekoff, an absolute seek can move the write side, alone or together with the read side.
// Both sides work on the same array, so 'Y' replaces the 'c' just peeked at.
TEST(ArrayBuf, SeekPosMovesEachSideAsked) {
    char bytes[4] = {'a', 'b', 'c', 'd'};
    arraybuf buf(bytes, sizeof(bytes));
    const auto in = std::ios_base::in, out = std::ios_base::out;
    EXPECT_EQ(buf.pubseekpos(2, in | out), 2);
    EXPECT_EQ(buf.sgetc(), 'c');
    buf.sputc('Y');
    EXPECT_EQ(std::string(bytes, 4), "abYd");
    EXPECT_EQ(buf.pubseekpos(5, in), -1);
    EXPECT_EQ(buf.pubseekpos(-1, out), -1);
    EXPECT_EQ(inPosition(buf), 2);
    // The end is a valid write position, but there is no room there, so the next sputc reports
    // eof.
    EXPECT_EQ(buf.pubseekpos(4, out), 4);
    EXPECT_EQ(buf.sputc('Z'), std::char_traits<char>::eof());
    EXPECT_EQ(buf.pubseekpos(0, in), 0);
    EXPECT_EQ(buf.sgetc(), 'a');
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
