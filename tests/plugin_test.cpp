/*
 * Checks what the plugin-channel functions write to descriptor 63, what they return and what they
 * leave in errno. A typical test puts a pipe on that descriptor, makes one call, and reads the
 * pipe back as raw bytes or split into packets; the in-place functions are held against the
 * copying ones for the same input. The descriptor, errno, the time zone and the registered wake-up
 * belong to the whole process. So errno is cleared before a call whose error is examined, and two
 * pipes are filled one after the other, never side by side.
 */
#include "seedlink/plugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/application.h"
#include "seedlink/channeldecoder.h"
#include "tests/support/channelpipe.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::ChannelPipe;

// The fields are year, day of the year counted from 1, hour, minute, second and microsecond. T1 is
// half a second into 1 January 2024; T2 is 29 February, day 31 + 29 = 60, at 12:34:56.25.
const PluginTime T1 = {2024, 1, 0, 0, 0, 500000};
const PluginTime T2 = {2024, 60, 12, 34, 56, 250000};

// Copies the first byte of a 16-bit 1 out of memory: it is 1 when the low byte is stored first and
// 0 otherwise.
bool isLittleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

std::string reference(const std::string &name) {
    return Testing::readFile(std::string(VARN_SOURCE_DIR) + "/tests/data/" + name);
}

// Sample values that climb by 7 from -3000, so they take both signs and no two are equal: a sample
// lost, doubled or moved at a packet border shows. A count of zero or less gives an empty vector.
std::vector<int32_t> sequence(int count) {
    std::vector<int32_t> values(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) values[size_t(i)] = i * 7 - 3000;
    return values;
}

// Compares the bytes of the whole struct, so a time that is filled in by a call matches only if
// the call set each field.
bool sameTime(const PluginTime &a, const PluginTime &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// For failure messages only. Nothing is padded with zeros, so the last number is a count of
// microseconds and not a decimal fraction: one microsecond past midnight on 1 January 2024 reads
// "2024-1 0:0:0.1".
std::string timeText(const PluginTime &t) {
    return std::to_string(t.year) + "-" + std::to_string(t.yday) + " " + std::to_string(t.hour) + ":" +
           std::to_string(t.minute) + ":" + std::to_string(t.second) + "." + std::to_string(t.usec);
}

// The reference files are built field by field by tests/data/make_channel_packets.py, apart from this code.
TEST(PluginChannel, PacketsMatchReferenceBytes) {
    // The samples and header numbers go out in the byte order of the host, so the stored bytes can
    // match on a little-endian machine only.
    if (!isLittleEndian()) GTEST_SKIP() << "the reference packets are in little-endian host order";
    const std::string record = reference("mseed_record_nn_sta_00_bhz.mseed");
    ASSERT_EQ(record.size(), 512u);
    // The largest 32-bit value and negative ones would show a sample that was narrowed or lost its
    // sign on the way.
    const int32_t three[] = {1, -2, 2147483647}, two[] = {7, -7};
    const struct {
        const char *file;
        std::function<int()> write;
        // The result counts payload bytes without the header: 3 samples give 12, and the log text
        // "abcdefg" with its carriage return and line feed gives 9. A count sent without samples,
        // and a flush, give 0.
        int result;
    } cases[] = {
        {"raw_with_time_3_samples.bin", [&] { return send_raw3("NN.STA", "BHZ", &T1, 12, 80, three, 3); },
         12},
        {"raw_continued_no_time_2_samples.bin",
         [&] { return send_raw3("NN.STA", "BHZ", nullptr, 5, 50, two, 2); }, 8},
        {"raw_no_data_count_250.bin", [&] { return send_raw3("NN.STA", "BHZ", &T1, 3, 40, nullptr, 250); },
         0},
        {"flush_long_station_short_channel.bin", [] { return send_flush3("ABCDEFGHIJKL", "HH"); }, 0},
        {"log_text_crlf.bin", [] { return send_log3("NN.STA", &T2, "%s%c\n\n", "abcdef", 'g'); }, 9},
        {"mseed_record_station_only.bin", [&] { return send_mseed("NN.STA", record.data(), 512); }, 512},
        {"mseed2_channel_sequence.bin",
         [&] { return send_mseed2("NN.STA", "BHZ", 4711, record.data(), 512); }, 512},
        {"mseed_record_station_only.bin",
         [&] {
             // The in-place call writes its header over the bytes just before the record, so the
             // buffer starts with room for one. The 'x' filler must not reach the channel.
             std::string roomy(PluginHeaderSize, 'x');
             roomy += record;
             return send_mseed_in_place("NN.STA", &roomy[PluginHeaderSize], 512);
         },
         512},
    };
    for (const auto &c : cases) {
        const std::string expected = reference(c.file);
        // An empty reference would equal the output of a call that wrote nothing, so it has to
        // fail before the comparison.
        ASSERT_FALSE(expected.empty()) << c.file;
        ChannelPipe pipe;
        EXPECT_EQ(c.write(), c.result) << c.file;
        EXPECT_EQ(pipe.bytes(), expected) << c.file;
    }
}

TEST(PluginChannel, SamplesAreSplitIntoPacketsOfAtMost1000) {
    const struct {
        bool timed;
        int count;
        std::vector<int> sizes;  // data size of each packet, in order
    } cases[] = {
        {true, 1, {1}},
        {true, 999, {999}},
        {true, 1000, {1000}},
        {true, 1001, {1000, 1}},
        {true, 2500, {1000, 1000, 500}},
        {false, 10, {10}},
        {false, 2000, {1000, 1000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) +
                     (c.timed ? " samples with a time" : " samples without a time"));
        const std::vector<int32_t> samples = sequence(c.count);
        ChannelPipe pipe;
        // The result adds up the sample bytes of all packets of the call: 2500 samples return
        // 10000, though they leave in three packets.
        EXPECT_EQ(send_raw3("STA", "BHZ", c.timed ? &T2 : nullptr, 17, 90, samples.data(), c.count),
                  c.count * 4);
        const std::vector<ChannelPacket> packets = pipe.packets();
        ASSERT_EQ(packets.size(), c.sizes.size());
        std::vector<int32_t> received;
        for (size_t i = 0; i < packets.size(); ++i) {
            const PluginHeader &h = packets[i].header;
            // Only the first packet of a call with a time carries the time, the correction and the
            // quality. The packets after it, and every packet of a call without a time, have zeros
            // there, even though 17 and 90 were passed.
            const bool first = i == 0 && c.timed;
            EXPECT_EQ(h.packetType, first ? RawWithTime : RawContinued) << i;
            // For raw packets dataSize counts samples and not bytes: a full packet says 1000 and
            // is followed by 4000 bytes.
            EXPECT_EQ(h.dataSize, c.sizes[i]) << i;
            EXPECT_EQ(packets[i].sampleCount(), c.sizes[i]) << i;
            EXPECT_TRUE(sameTime(h.time, first ? T2 : PluginTime{})) << i << ": " << timeText(h.time);
            EXPECT_EQ(h.timeCorrection, first ? 17 : 0) << i;
            EXPECT_EQ(h.timingQuality, first ? 90 : 0) << i;
            EXPECT_EQ(ChannelPacket::name(h.station), "STA");
            EXPECT_EQ(ChannelPacket::name(h.channel), "BHZ");
            for (int s = 0; s < packets[i].sampleCount(); ++s) received.push_back(packets[i].sample(s));
        }
        EXPECT_EQ(received, samples);
    }
}

TEST(PluginChannel, CountsWithoutSamplesAndRefusedCounts) {
    const int32_t one[] = {42};
    // Without a buffer the count is sent as a bare number; with a buffer, zero samples are worth a
    // packet only if there is a time to carry. A zero count with neither still writes a packet, as
    // the missing buffer decides before the missing time does.
    const struct {
        const char *what;
        const PluginTime *time;
        const int32_t *samples;
        int count;
        int result;
        std::vector<int32_t> types;  // packets written, all without payload
    } cases[] = {
        {"zero samples with a time", &T1, one, 0, 0, {RawWithTime}},
        {"zero samples and a time, no buffer", &T1, nullptr, 0, 0, {RawWithTime}},
        {"zero samples, no time", nullptr, one, 0, 0, {}},
        {"a count without buffer", nullptr, nullptr, 7, 0, {RawNoData}},
        {"a count without buffer, with a time", &T1, nullptr, 7, 0, {RawNoData}},
        {"zero count without buffer or time", nullptr, nullptr, 0, 0, {RawNoData}},
        {"a negative count", &T1, one, -1, -1, {}},
        {"a negative count without buffer", nullptr, nullptr, -5, -1, {}},
        {"a count whose bytes overflow the result", &T1, one, INT_MAX / 4 + 1, -1, {}},
    };
    // The last case asks for 536870912 samples, whose 2147483648 bytes are one more than an int
    // can return. The buffer holds a single sample, so the count must be refused before any sample
    // is read.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ChannelPipe pipe;
        errno = 0;
        EXPECT_EQ(send_raw3("STA", "BHZ", c.time, 250, 60, c.samples, c.count), c.result);
        if (c.result < 0) {
            EXPECT_EQ(errno, EINVAL);
        }
        const std::vector<ChannelPacket> packets = pipe.packets();
        ASSERT_EQ(packets.size(), c.types.size());
        if (packets.empty()) continue;
        const PluginHeader &h = packets[0].header;
        EXPECT_EQ(h.packetType, c.types[0]);
        // In a packet without samples dataSize still holds the caller's count, 7 for instance,
        // while no payload follows. A reader must look at the packet type before it takes dataSize
        // for a length.
        EXPECT_EQ(h.dataSize, c.count);
        EXPECT_EQ(packets[0].payloadSize, 0u);
        EXPECT_EQ(h.timeCorrection, 250);
        EXPECT_EQ(h.timingQuality, 60);
        // A count without samples carries no time, whatever the caller gave.
        EXPECT_TRUE(sameTime(h.time, h.packetType == RawWithTime ? T1 : PluginTime{})) << timeText(h.time);
    }
}

TEST(PluginChannel, NamesFillTenBytesWithoutTerminator) {
    const struct {
        const char *name;
        // One byte longer than the header field, so that a name of ten letters fits with the
        // literal's terminator. Shorter literals are filled up with zeros by the initialisation,
        // which is the padding expected on the channel.
        const char field[PluginNameSize + 1];  // the bytes expected in the header, zero-padded
    } cases[] = {
        {"", ""},
        {"AB", "AB"},
        {"ABCDEFGHI", "ABCDEFGHI"},
        {"ABCDEFGHIJ", "ABCDEFGHIJ"},
        {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
    };
    for (const auto &c : cases) {
        ChannelPipe pipe;
        ASSERT_EQ(send_flush3(c.name, c.name), 0);
        const std::string bytes = pipe.bytes();
        ASSERT_EQ(bytes.size(), size_t(PluginHeaderSize)) << c.name;
        // The station starts after the four bytes of the packet type and the channel ten bytes
        // later. A name of 12 letters is cut to its first 10, and a name of exactly 10 leaves no
        // zero at the end, so readers must not treat the field as a C string.
        EXPECT_EQ(bytes.substr(4, 10), std::string(c.field, PluginNameSize)) << c.name;
        EXPECT_EQ(bytes.substr(14, 10), std::string(c.field, PluginNameSize)) << c.name;
        // The 36 bytes after the names hold the time, correction, quality and size. A flush uses
        // none of them, and they must be zero rather than leftovers; 24 + 36 is the whole header
        // of 60 bytes.
        EXPECT_EQ(bytes.substr(24), std::string(36, '\0')) << c.name;
    }
}

// A packet whose samples were decoded in place leaves as send_raw3 writes the same samples.
TEST(PluginChannel, RawPacketsInPlaceAreWhatSendRaw3Writes) {
    // One packet serves all rounds, so a header left over from the round with a time would show in
    // the following round without one if the call did not rewrite it fully.
    std::unique_ptr<PluginRawPacket> packet(new PluginRawPacket);
    for (int count : {1, 2, 999, 1000, 0})
        for (const PluginTime *time : {&T2, static_cast<const PluginTime *>(nullptr)}) {
            SCOPED_TRACE(testing::Message() << count << (time ? " samples with a time" : " samples without"));
            const std::vector<int32_t> values = sequence(count);
            std::copy(values.begin(), values.end(), packet->samples);
            ChannelPipe expected;
            EXPECT_EQ(send_raw3("STA", "BHZ", time, -3000, 80, packet->samples, count), count * 4);
            // The bytes are taken before the second pipe is set up, because both calls write to
            // the same descriptor.
            const std::string bytes = expected.bytes();
            ChannelPipe got;
            EXPECT_EQ(send_raw3_packet("STA", "BHZ", time, -3000, 80, packet.get(), count), count * 4);
            EXPECT_EQ(got.bytes(), bytes);
        }
    // More than the packet holds is refused.
    ChannelPipe refused;
    errno = 0;
    // 1001 samples are one too many. The in-place form does not split as send_raw3 does, so the
    // caller has to keep within a packet.
    EXPECT_EQ(send_raw3_packet("STA", "BHZ", &T2, 0, -1, packet.get(), PluginMaxSamples + 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(refused.bytes(), "");
}

// The time is rounded to the nearest microsecond, and the whole seconds are rounded down, so that
// the microseconds stay positive before 1970: -0.5 becomes second -1 plus 500000 microseconds, the
// last second of 1969.
TEST(PluginChannel, EpochStartTimesAreBrokenDownInUTC) {
    const struct {
        double startTime;
        PluginTime expected;
    } cases[] = {
        {1704067200.5, {2024, 1, 0, 0, 0, 500000}},
        {0.0, {1970, 1, 0, 0, 0, 0}},
        {951868800.0, {2000, 61, 0, 0, 0, 0}},             // 1 March of a leap year
        {1709210096.25, {2024, 60, 12, 34, 56, 250000}},   // 29 February
        {1735689599.75, {2024, 366, 23, 59, 59, 750000}},  // the last day of a leap year
        {1704067200.000001, {2024, 1, 0, 0, 0, 1}},        // lies just below the microsecond
        {1704067200 + 123456 * 0.000001, {2024, 1, 0, 0, 0, 123456}},
        {1704067199.9999997, {2024, 1, 0, 0, 0, 0}},  // rounds up into the next second
        {-0.5, {1969, 365, 23, 59, 59, 500000}},
        {-86400.25, {1969, 364, 23, 59, 59, 750000}},
    };
    const int32_t samples[] = {1, 2};
    for (const auto &c : cases) {
        ChannelPipe pipe;
        // Doubles near 1.7e9 lie about 0.24 microseconds apart. The one nearest to
        // 1704067200.000001 has a fraction of about 0.00000095, which would become 0 microseconds
        // if it were cut off instead of rounded.
        EXPECT_EQ(send_raw_depoch("STA", "BHZ", 3, 70, samples, 2, c.startTime), 8);
        const std::vector<ChannelPacket> packets = pipe.packets();
        ASSERT_EQ(packets.size(), 1u);
        const PluginHeader &h = packets[0].header;
        EXPECT_EQ(h.packetType, RawWithTime);
        EXPECT_TRUE(sameTime(h.time, c.expected)) << std::to_string(c.startTime) << " gave "
                                                  << timeText(h.time) << ", not " << timeText(c.expected);
        EXPECT_EQ(h.timeCorrection, 3);
        EXPECT_EQ(h.timingQuality, 70);
    }
}

// gmtime_r's breakdown of `seconds`, as plugin_time must give it.
PluginTime gmtimeOf(int64_t seconds, int32_t usec) {
    const time_t whole = time_t(seconds);
    struct tm broken;
    EXPECT_TRUE(gmtime_r(&whole, &broken)) << seconds;
    // gmtime_r counts years from 1900 and days of the year from 0, while PluginTime holds the
    // calendar year and counts days from 1: 29 February 2024 comes as 124 and 59 and becomes 2024
    // and 60.
    return {broken.tm_year + 1900, broken.tm_yday + 1, broken.tm_hour, broken.tm_min, broken.tm_sec, usec};
}

// Seconds around the edges of days, years and leap years, and the journal's first and last second,
// in order and back again, so that the kept date is used and replaced on every side of them.
std::vector<int64_t> edgeSeconds() {
    // The order jumps between centuries, so a date kept from the call before is often far from the
    // one asked for next, while the steps around a single edge move by a second, an hour or a day.
    const int64_t edges[] = {
        0,             // 1970-01-01
        951782400,     // 2000-02-29, a leap day of a century year
        951868800,     // 2000-03-01
        1709164800,    // 2024-02-29
        1735689600,    // 2025-01-01
        4107456000,    // 2100-03-01, no leap day before it
        -62167219200,  // 0000-01-01T00:00:00, the journal's first second
        253402300799,  // 9999-12-31T23:59:59, its last
        -2208988800,   // 1900-01-01
    };
    std::vector<int64_t> seconds;
    // The steps reach the last second before a midnight, the midnight itself, and the last second
    // of that day. 1709164800 - 1 must be 28 February at 23:59:59, and 1709164800 + 86400 must be
    // 1 March.
    for (int64_t edge : edges)
        for (int64_t step : {-86401, -86400, -3601, -1, 0, 1, 3599, 86399, 86400})
            seconds.push_back(edge + step);
    // The reversed copy is a vector of its own, because inserting a vector's own range into itself
    // is not allowed: the growth would invalidate the iterators being read.
    std::vector<int64_t> back(seconds.rbegin(), seconds.rend());
    seconds.insert(seconds.end(), back.begin(), back.end());
    return seconds;
}

TEST(PluginTime, IsGmtimeAtTheEdgesOfDaysAndYears) {
    for (int64_t seconds : edgeSeconds()) {
        PluginTime time;
        // plugin_time returns 1 when it filled in the time and 0 when it could not. The
        // microseconds are passed through unchanged, which the 42 shows.
        ASSERT_EQ(plugin_time(seconds, 42, &time), 1) << seconds;
        const PluginTime expected = gmtimeOf(seconds, 42);
        EXPECT_TRUE(sameTime(time, expected))
            << seconds << " gave " << timeText(time) << ", not " << timeText(expected);
    }
    // A year beyond an int has no breakdown.
    PluginTime untouched = T1;
    // 2 to the power of 60 seconds are some 36 thousand million years, far more than an int can
    // hold. On this failure the caller's struct must keep its old value.
    EXPECT_EQ(plugin_time(int64_t(1) << 60, 0, &untouched), 0);
    EXPECT_TRUE(sameTime(untouched, T1));
}

// A time zone with leap seconds moves gmtime_r's time of day; every time is then gmtime_r's.
TEST(PluginTime, FollowsGmtimeInATimeZoneWithLeapSeconds) {
    if (access("/usr/share/zoneinfo/right/UTC", R_OK) != 0) GTEST_SKIP() << "no right/UTC time zone here";
    // The text is copied before setenv runs, as the pointer from getenv may no longer be valid
    // once the variable changes. The pointer is later used only to tell an unset variable from one
    // that was set.
    const char *before = getenv("TZ");
    const std::string saved = before ? before : "";
    setenv("TZ", "right/UTC", 1);
    // gmtime_r need not look at TZ again by itself; tzset makes the new zone count.
    tzset();
    PluginTime time;
    ASSERT_EQ(plugin_time(1704067200, 0, &time), 1);
    // Proves that the zone took effect before the loop relies on it: 27 seconds before midnight is
    // 23:59:33 of the previous day. Without leap seconds the loop would only repeat the test
    // above.
    EXPECT_EQ(time.second, 33) << "right/UTC counts 27 leap seconds by 2024";
    for (int64_t seconds : edgeSeconds()) {
        ASSERT_EQ(plugin_time(seconds, 7, &time), 1) << seconds;
        const PluginTime expected = gmtimeOf(seconds, 7);
        EXPECT_TRUE(sameTime(time, expected))
            << seconds << " gave " << timeText(time) << ", not " << timeText(expected);
    }
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone holds for the whole process, so it is read anew here, or later tests would go on
    // with leap seconds.
    tzset();
}

TEST(PluginChannel, EpochStartTimesWithoutCalendarDateAreRefused) {
    // 1e13 seconds is a finite time about 317,000 years ahead, whose year would still fit an int,
    // and it is refused all the same. -1e300 fits no 64-bit integer, so the range has to be
    // checked before the conversion, which would be undefined.
    const double times[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e13, -1e300};
    const int32_t samples[] = {1};
    for (double t : times) {
        ChannelPipe pipe;
        errno = 0;
        EXPECT_EQ(send_raw_depoch("STA", "BHZ", 0, -1, samples, 1, t), -1) << t;
        EXPECT_EQ(errno, EINVAL) << t;
        EXPECT_EQ(pipe.bytes(), "") << t;
    }
}

// The form in place writes what send_raw_depoch writes for the same samples and time, refused times
// included, and refuses more samples than a packet holds.
TEST(PluginChannel, RawPacketsInPlaceWithAnEpochTimeAreWhatSendRawDepochWrites) {
    std::unique_ptr<PluginRawPacket> packet(new PluginRawPacket);
    const double times[] = {1704067200.5, 1704067199.9999997, -86400.25, std::nan(""), 1e13};
    for (int count : {1, 1000, 0})
        for (double t : times) {
            SCOPED_TRACE(testing::Message() << count << " samples at " << t);
            const std::vector<int32_t> values = sequence(count);
            std::copy(values.begin(), values.end(), packet->samples);
            ChannelPipe expected;
            // The result is compared too, so a refused time must give the same failure from both
            // functions; the values are not written down here because the tests above fix them.
            const int theirs = send_raw_depoch("STA", "BHZ", 3, 70, packet->samples, count, t);
            const std::string bytes = expected.bytes();
            ChannelPipe got;
            // The call gets only the pointer to the samples and puts its header in front of them.
            // The samples therefore have to lie in a PluginRawPacket or behind equal room.
            EXPECT_EQ(send_raw_depoch_in_place("STA", "BHZ", 3, 70, packet->samples, count, t), theirs);
            EXPECT_EQ(got.bytes(), bytes);
        }
    ChannelPipe refused;
    errno = 0;
    // 1.5 is a valid time, so only the count of 1001 can be the reason for the refusal.
    EXPECT_EQ(send_raw_depoch_in_place("STA", "BHZ", 0, -1, packet->samples, PluginMaxSamples + 1, 1.5), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(refused.bytes(), "");
}

TEST(PluginChannel, LogTextEndsInOneCarriageReturnAndLineFeed) {
    // The text keeps at most 445 characters and the line end adds 2, which makes 447 bytes the
    // longest payload.
    const std::string a445(445, 'a'), b447(447, 'b'), c600(600, 'c');
    const struct {
        const char *what;
        std::string text;     // formatted with "%s"
        std::string payload;  // expected
    } cases[] = {
        {"seven letters and two line feeds", "abcdefg\n\n", "abcdefg\r\n"},
        {"empty", "", "\r\n"},
        {"only line ends", "\r\n\n\r", "\r\n"},
        {"line ends inside stay", "a\nb\r\n", "a\nb\r\n"},
        {"445 characters", a445, a445 + "\r\n"},
        {"cut at 445", b447, b447.substr(0, 445) + "\r\n"},
        {"longer than the buffer", c600, c600.substr(0, 445) + "\r\n"},
        {"a line end beyond 445 is cut away", std::string(444, 'd') + "\n\nxyz",
         std::string(444, 'd') + "\r\n"},
    };
    // The last case shows that the cut comes before the trimming. 444 letters, two line feeds and
    // "xyz" are cut to 444 letters and one line feed, which is then stripped. Trimming first would
    // find "xyz" at the end and leave a stray line feed in front of the real line end.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ChannelPipe pipe;
        EXPECT_EQ(send_log3("LOGGER", &T2, "%s", c.text.c_str()), int(c.payload.size()));
        const std::vector<ChannelPacket> packets = pipe.packets();
        ASSERT_EQ(packets.size(), 1u);
        const PluginHeader &h = packets[0].header;
        EXPECT_EQ(h.packetType, LogText);
        EXPECT_EQ(h.dataSize, int(c.payload.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(packets[0].payload), packets[0].payloadSize),
                  c.payload);
        EXPECT_EQ(ChannelPacket::name(h.station), "LOGGER");
        EXPECT_EQ(ChannelPacket::name(h.channel), "");
        EXPECT_TRUE(sameTime(h.time, T2));
    }
}

// These calls answer a bad argument with 0, unlike send_raw3, which gives -1 and EINVAL for a bad
// count. A caller must compare the result with 512, as a test for negative values would miss a
// refused record.
TEST(PluginChannel, RefusedRecordsAndLogsWriteNothing) {
    // The record has 512 bytes, though some cases claim 513 or 4096. The size must be judged
    // before the bytes are touched, or the call would read past the end.
    const std::string record(512, 'R');
    std::string roomy(PluginHeaderSize + 512, 'R');
    const struct {
        const char *what;
        std::function<int()> write;
    } cases[] = {
        {"record of 511 bytes", [&] { return send_mseed("STA", record.data(), 511); }},
        {"record of 513 bytes", [&] { return send_mseed("STA", record.data(), 513); }},
        {"record of 0 bytes", [&] { return send_mseed("STA", record.data(), 0); }},
        {"record of -512 bytes", [&] { return send_mseed("STA", record.data(), -512); }},
        {"null record", [] { return send_mseed("STA", nullptr, 512); }},
        {"record of 4096 bytes, send_mseed2",
         [&] { return send_mseed2("STA", "BHZ", 1, record.data(), 4096); }},
        {"null record, send_mseed2", [] { return send_mseed2("STA", "BHZ", 1, nullptr, 512); }},
        {"record of 511 bytes, in place",
         [&] { return send_mseed_in_place("STA", &roomy[PluginHeaderSize], 511); }},
        {"null record, in place", [] { return send_mseed_in_place("STA", nullptr, 512); }},
        {"log without time", [] { return send_log3("STA", nullptr, "text"); }},
    };
    for (const auto &c : cases) {
        ChannelPipe pipe;
        EXPECT_EQ(c.write(), 0) << c.what;
        EXPECT_EQ(pipe.bytes(), "") << c.what;
    }
}

// The header takes the room in front of the record and nothing else: the record's bytes stay as
// they were, and what reaches the channel is what send_mseed writes.
TEST(PluginChannel, RecordsInPlaceKeepTheirBytes) {
    std::string record(512, '\0');
    // 31 is odd, so 256 neighbouring bytes are all different, and a record shifted by a byte or
    // overwritten at its start would not compare equal.
    for (size_t i = 0; i < record.size(); ++i) record[i] = char(i * 31 + 7);
    ChannelPipe expected;
    EXPECT_EQ(send_mseed("ABCDEFGHIJKL", record.data(), 512), 512);
    const std::string bytes = expected.bytes();
    std::string roomy(PluginHeaderSize, '\xff');
    roomy += record;
    // These four bytes behind the record would show a write past its end.
    roomy += "tail";
    ChannelPipe got;
    EXPECT_EQ(send_mseed_in_place("ABCDEFGHIJKL", &roomy[PluginHeaderSize], 512), 512);
    EXPECT_EQ(got.bytes(), bytes);
    EXPECT_EQ(roomy.substr(PluginHeaderSize), record + "tail");
}

// Samples in place: the header takes the room in front of them, the samples stay as they were.
TEST(PluginChannel, SamplesInPlaceKeepTheirValues) {
    const std::vector<int32_t> values = sequence(300);
    ChannelPipe expected;
    EXPECT_EQ(send_raw3("NN.STA", "HHZ", &T1, 7, 60, values.data(), 300), 1200);
    const std::string bytes = expected.bytes();
    // The header's 60 bytes are the room of 15 samples. As this is a whole number of samples, the
    // ones behind it stay aligned for int32_t.
    std::vector<int32_t> roomy(PluginHeaderSize / 4, -1);
    roomy.insert(roomy.end(), values.begin(), values.end());
    ChannelPipe got;
    // 300 samples fit in a single packet, so the room for one header is enough.
    EXPECT_EQ(send_raw3_in_place("NN.STA", "HHZ", &T1, 7, 60, roomy.data() + PluginHeaderSize / 4, 300),
              1200);
    EXPECT_EQ(got.bytes(), bytes);
    EXPECT_EQ(std::vector<int32_t>(roomy.begin() + PluginHeaderSize / 4, roomy.end()), values);
}

TEST(PluginChannel, ConsecutiveCallsDecodeInOrder) {
    const std::string record(512, '\x5a');
    const int32_t samples[] = {5, 6, 7};
    ChannelPipe pipe;
    EXPECT_EQ(send_mseed("NN.STA", record.data(), 512), 512);
    EXPECT_EQ(send_raw3("NN.STA", "BHZ", &T1, 0, -1, samples, 3), 12);
    EXPECT_EQ(send_flush3("NN.STA", "BHZ"), 0);
    // "3 packets" has 9 characters, and the line end makes it 11.
    EXPECT_EQ(send_log3("NN.STA", &T1, "%d packets", 3), 11);
    // The packets lie back to back with no separator. A reader finds the next header only from the
    // type and dataSize of the current one, so one wrong size would spoil all packets after it.
    const std::vector<ChannelPacket> packets = pipe.packets();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].header.packetType, MSEEDRecord);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(packets[0].payload), 512), record);
    EXPECT_EQ(packets[1].header.packetType, RawWithTime);
    EXPECT_EQ(packets[1].header.timingQuality, -1);
    EXPECT_EQ(packets[1].sample(2), 7);
    EXPECT_EQ(packets[2].header.packetType, Flush);
    EXPECT_EQ(packets[3].header.packetType, LogText);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(packets[3].payload), 11), "3 packets\r\n");
}

// Every function, as the callers use it, with what it returns on a working channel.
const struct {
    // Kept at namespace scope because the two tests below run the same calls on a channel that
    // cannot be written, once without a descriptor and once without a reader.
    const char *what;
    std::function<int()> write;
} everyFunction[] = {
    {"send_raw3",
     [] {
         static const int32_t s[] = {1};
         return send_raw3("S", "C", &T1, 0, 0, s, 1);
     }},
    {"send_raw3 header only", [] { return send_raw3("S", "C", &T1, 0, 0, nullptr, 0); }},
    {"send_raw_depoch",
     [] {
         static const int32_t s[] = {1};
         return send_raw_depoch("S", "C", 0, 0, s, 1, 1.5);
     }},
    {"send_mseed",
     [] {
         static const char r[512] = {};
         return send_mseed("S", r, 512);
     }},
    {"send_mseed2",
     [] {
         static const char r[512] = {};
         return send_mseed2("S", "C", 1, r, 512);
     }},
    {"send_mseed_in_place",
     [] {
         // Not const, unlike the records above, because the header is written into the front of
         // this buffer.
         static char r[PluginHeaderSize + 512] = {};
         return send_mseed_in_place("S", r + PluginHeaderSize, 512);
     }},
    {"send_flush3", [] { return send_flush3("S", "C"); }},
    {"send_log3", [] { return send_log3("S", &T1, "x"); }},
};

TEST(PluginChannel, ClosedDescriptorFailsEveryCall) {
    close(PluginChannelFd);
    for (const auto &c : everyFunction) {
        errno = 0;
        // A failed write gives -1 from the record and log functions too, which sets it apart from
        // the 0 they return for a refused argument.
        EXPECT_EQ(c.write(), -1) << c.what;
        EXPECT_EQ(errno, EBADF) << c.what;
    }
}

TEST(PluginChannel, ReaderGoneFailsEveryCallWithoutSignal) {
    Application frame(0, nullptr);  // the plugin's frame: broken-pipe signals are ignored
    for (const auto &c : everyFunction) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(dup2(fds[1], PluginChannelFd), PluginChannelFd);
        // Descriptor 63 keeps the write end open after this. With the only read end closed as
        // well, a write fails with EPIPE, and the ignored signal is what lets the call return at
        // all.
        close(fds[1]);
        close(fds[0]);
        errno = 0;
        EXPECT_EQ(c.write(), -1) << c.what;
        EXPECT_EQ(errno, EPIPE) << c.what;
        close(PluginChannelFd);
    }
}

// What a write would say, found without writing: a full pipe can still take packets later.
TEST(PluginChannel, TheCheckTellsWhetherTheDescriptorCanTakePackets) {
    enum Kind { Closed, ReadOnly, DevNull, FullPipe, ReaderGone, Stopped };
    const struct {
        const char *name;
        Kind kind;
        int error;  ///< 0: usable
    } cases[] = {
        {"closed", Closed, EBADF},
        {"open for reading only", ReadOnly, EBADF},
        {"/dev/null", DevNull, 0},
        {"a full pipe", FullPipe, 0},
        {"a pipe whose reader is gone", ReaderGone, EPIPE},
        {"stopped", Stopped, EBADF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        close(PluginChannelFd);
        int fds[2] = {-1, -1};  // the channel's own descriptors, whose write end goes on 63
        if (c.kind == ReadOnly || c.kind == DevNull) {
            fds[1] = open("/dev/null", c.kind == ReadOnly ? O_RDONLY : O_WRONLY);
        } else if (c.kind == FullPipe || c.kind == ReaderGone) {
            // The pipe must not block: the loop that fills it ends only when a write fails because
            // there is no room.
            ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        }
        if (fds[1] >= 0) {
            ASSERT_EQ(dup2(fds[1], PluginChannelFd), PluginChannelFd);
            // Leaves descriptor 63 as the only handle on the write end, so closing 63 in the next
            // round really closes it.
            close(fds[1]);
        }
        const std::string block(4096, 'f');
        while (c.kind == FullPipe && write(PluginChannelFd, block.data(), block.size()) > 0) {
        }
        if (c.kind == ReaderGone) close(fds[0]);
        if (c.kind == Stopped) stop_plugin_channel();
        // Cleared right before the check, since the setup sets errno too: the write that found the
        // pipe full leaves EAGAIN, and a usable channel is expected to leave 0.
        errno = 0;
        EXPECT_EQ(check_plugin_channel(), c.error ? -1 : 0);
        EXPECT_EQ(errno, c.error);
        // The read end of the full pipe stays open until after the check; closed earlier, the case
        // would turn into the one whose reader is gone.
        if (c.kind == FullPipe) close(fds[0]);
    }
    close(PluginChannelFd);
}

/// Everything the pipe's read end `fd` holds once every writer has closed it.
std::string readToTheEnd(int fd) {
    std::string bytes;
    char buffer[65536];
    // read waits as long as any write end is open, so callers close theirs first. It returns 0 at
    // the end, and an error ends the loop as well.
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, size_t(n));
    return bytes;
}

// The pipe on descriptor 63 is opened anew on a description of its own that does not block; the one
// the process was handed, which its parent may share, keeps its flags. A file or a closed descriptor
// stays as it is: a file opened anew would be written from its start again.
TEST(PluginChannel, AWakeupPutsAPipeOnADescriptionOfItsOwnThatDoesNotBlock) {
    const std::string record(512, 'r');
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(dup2(fds[1], PluginChannelFd), PluginChannelFd);
    // fds[1] stands for the parent's copy of the description.
    EXPECT_EQ(set_plugin_wakeup(-1, nullptr, nullptr), 0);
    // Whether a descriptor blocks is a flag of the open file description, which dup2 shares.
    // Setting it on 63 with fcntl would have changed fds[1] too, so the two checks on O_NONBLOCK
    // together prove that 63 was opened anew.
    const int flags = fcntl(PluginChannelFd, F_GETFL);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(send_mseed("STA", record.data(), 512), 512);
    // Both write ends have to go before the pipe is read to its end, or the read would wait
    // forever.
    close(PluginChannelFd);
    close(fds[1]);
    const std::string bytes = readToTheEnd(fds[0]);
    close(fds[0]);
    // A header of 60 bytes and a record of 512.
    ASSERT_EQ(bytes.size(), 572u);
    EXPECT_EQ(bytes.substr(60), record);

    Testing::TempDir dir;
    const int file = open(dir.file("channel").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, PluginChannelFd), PluginChannelFd);
    EXPECT_EQ(send_mseed("STA", record.data(), 512), 512);
    errno = 0;
    // ENOTSUP tells that the wake-up cannot be used here; the channel itself keeps working, as the
    // next send shows.
    EXPECT_EQ(set_plugin_wakeup(-1, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(fcntl(PluginChannelFd, F_GETFL), fcntl(file, F_GETFL));
    EXPECT_EQ(send_mseed("STA", record.data(), 512), 512);
    close(PluginChannelFd);
    close(file);
    // Two whole packets, 1144 bytes, prove that the second send went on at the old position. A
    // file opened anew would have begun at 0 and put the second packet over the first, leaving
    // 572.
    EXPECT_EQ(Testing::readFile(dir.file("channel")).size(), 2 * 572u);

    errno = 0;
    EXPECT_EQ(set_plugin_wakeup(-1, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

/// A full pipe on descriptor 63 and what its wake-up found.
struct FullChannel {
    // Filled in partly by the test and partly by answerWakeup, which gets a pointer to it. The -1
    // in unreadAtWakeup tells a wake-up that never came from one that found an empty pipe.
    int readEnd = -1;
    int wakeFd = -1;
    size_t filling = 0;  ///< bytes that filled the pipe before the packet
    bool stop = false;   ///< the wake-up stops the channel instead of making room
    int wakeups = 0;
    int unreadAtWakeup = -1;
};

/// Takes the wake-up, notes what waits in the pipe, and reads the filling, or stops the channel.
void answerWakeup(void *context) {
    FullChannel &channel = *static_cast<FullChannel *>(context);
    ++channel.wakeups;
    uint64_t count;
    // Reading an eventfd sets its count back to zero, so it is no longer readable. Left unread, it
    // would wake the waiting write again at once, and the test expects exactly one wake-up.
    EXPECT_EQ(read(channel.wakeFd, &count, sizeof(count)), ssize_t(sizeof(count)));
    // Taken before anything is read: if the number equals the filling, no byte of the packet has
    // entered the pipe yet.
    ioctl(channel.readEnd, FIONREAD, &channel.unreadAtWakeup);
    if (channel.stop) {
        stop_plugin_channel();
        return;
    }
    // Reads the filling and not a byte more, in several turns if need be, so that what the test
    // later finds in the pipe is the packet alone.
    std::string filling(channel.filling, '\0');
    for (size_t got = 0; got < channel.filling;) {
        const ssize_t n = read(channel.readEnd, &filling[got], channel.filling - got);
        if (n <= 0) break;
        got += size_t(n);
    }
}

/// Stops the channel if the write still waits after ten seconds, so that a wait that missed its
/// wake-up fails the test instead of holding it.
struct StopIfStuck {
    StopIfStuck() {
        // The flags stay zero, without SA_RESTART, so the signal interrupts a waiting call instead
        // of letting it resume unseen.
        struct sigaction action = {};
        action.sa_handler = [](int) { stop_plugin_channel(); };
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        alarm(10);
    }
    ~StopIfStuck() {
        // The alarm is cancelled before the default action returns, because a SIGALRM arriving
        // under the default action would end the process.
        alarm(0);
        signal(SIGALRM, SIG_DFL);
    }
};

// A channel that SeedLink does not read, and a wake-up that is readable: the write waits, the
// wake-up is answered while none of the packet has gone, and once it made room the packet goes out
// whole, a record and a raw packet of PIPE_BUF's size alike. A wake-up that stops the channel, as
// SIGTERM's handler does, ends the write as a stop does, with nothing of the packet written.
TEST(PluginChannel, AWriteOnAFullChannelAnswersTheWakeupAndThenGoesOutWhole) {
    const std::string record(512, 'r');
    const std::vector<int32_t> values = sequence(1000);
    // 1000 samples make 4060 bytes with the header, within the 4096 that a Linux pipe takes whole
    // or not at all. That is what lets a waiting packet be either complete or absent.
    const struct {
        const char *what;
        std::function<int()> send;
        int result;
        bool stop;
    } cases[] = {
        {"a record", [&] { return send_mseed("STA", record.data(), 512); }, 512, false},
        {"1000 samples", [&] { return send_raw3("STA", "BHZ", &T1, 0, 0, values.data(), 1000); }, 4000,
         false},
        {"stopped in the wait", [&] { return send_mseed("STA", record.data(), 512); }, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected;
        {
            // A first run on an empty pipe gives the bytes to expect. Nothing stops the channel
            // here, so even the case that is stopped later returns 512. The block ends this pipe
            // before the next one takes over descriptor 63.
            ChannelPipe whole;
            ASSERT_EQ(c.send(), c.stop ? 512 : c.result);
            expected = c.stop ? "" : whole.bytes();
        }
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(dup2(fds[1], PluginChannelFd), PluginChannelFd);
        close(fds[1]);
        FullChannel channel;
        channel.readEnd = fds[0];
        channel.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        channel.stop = c.stop;
        // This has to come before the filling. The pipe was made blocking, and only this call puts
        // 63 on a description that does not block; without it the loop below would hang on the
        // full pipe.
        ASSERT_EQ(set_plugin_wakeup(channel.wakeFd, answerWakeup, &channel), 0);
        const std::string block(4096, 'f');
        for (ssize_t n; (n = write(PluginChannelFd, block.data(), block.size())) > 0;)
            channel.filling += size_t(n);
        const uint64_t one = 1;
        // The wake-up is readable before the send begins, so the wait finds it at once and the
        // test needs no second thread.
        ASSERT_EQ(write(channel.wakeFd, &one, sizeof(one)), ssize_t(sizeof(one)));
        // The counter runs on over all sends of the process, so only the difference belongs to
        // this one.
        const uint64_t before = plugin_bytes_written();
        int result;
        {
            // In a block of its own, so that the alarm covers the send alone and is gone before
            // the checks.
            const StopIfStuck guard;
            errno = 0;
            result = c.send();
        }
        EXPECT_EQ(result, c.result);
        if (c.stop) {
            EXPECT_EQ(errno, ECANCELED);
        }
        EXPECT_EQ(channel.wakeups, 1);
        EXPECT_EQ(channel.unreadAtWakeup, int(channel.filling));
        // After a stop the expected text is empty, so the counter must not have moved.
        EXPECT_EQ(plugin_bytes_written() - before, expected.size());
        close(PluginChannelFd);
        const std::string left = readToTheEnd(fds[0]);
        // When the wake-up made room, the filling has been read and just the packet is left. When
        // it stopped the channel, nobody read anything, and the filling is still there with
        // nothing behind it.
        EXPECT_EQ(left, c.stop ? std::string(channel.filling, 'f') : expected);
        close(fds[0]);
        close(channel.wakeFd);
        // The registered context points to a local variable of this round, so it is withdrawn
        // before that variable goes out of scope.
        set_plugin_wakeup(-1, nullptr, nullptr);
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
