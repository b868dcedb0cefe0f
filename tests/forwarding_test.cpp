// Record forwarding to the plugin channel on a pipe: miniSEED records as they are and unpacked, RAW
// samples, dump mode, records that are not sent, a broken channel, and the state a record moves on.
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstring>

#include "client/mseedpacket.h"
#include "client/rawpacket.h"
#include "tests/support/appprobe.h"
#include "tests/support/channelpipe.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdata.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::AppProbe;
using Testing::ChannelPipe;
using Testing::LogCapture;
using Testing::readTestData;

// The samples of the records that make_forwarding_records.py writes.
std::vector<int32_t> referenceSamples() {
    std::vector<int32_t> samples;
    for (int i = 0; i < 100; ++i) samples.push_back(1000 * i - 50000);
    return samples;
}

std::vector<int32_t> samplesOf(const ChannelPacket &packet) {
    std::vector<int32_t> samples;
    for (int i = 0; i < packet.sampleCount(); ++i) samples.push_back(packet.sample(i));
    return samples;
}

std::string payloadOf(const ChannelPacket &packet) {
    return std::string(reinterpret_cast<const char *>(packet.payload), packet.payloadSize);
}

std::string timeText(const PluginTime &t) {
    char text[64];
    snprintf(text, sizeof(text), "%d-%03d %02d:%02d:%02d.%06d", t.year, t.yday, t.hour, t.minute, t.second,
             t.usec);
    return text;
}

MSEEDDataRecord readRecord(std::string bytes) {
    MSEEDDataRecord record;
    arraybuf buf(&bytes[0], bytes.size());
    EXPECT_EQ(record.get(buf, int(bytes.size()), Time(), Time(), -1), ReadComplete);
    return record;
}

// 10 INT32 samples 1..10 at 20 Hz from 2024-02-29 12:34:56.789.
RawDataRecord rawRecord(DataType type) {
    std::string samples = readTestData("raw_int32_10_samples.bin").substr(16);
    RawDataRecord record;
    record.setStartTime(Time(2024, 2, 29, 12, 34, 56, 789000));
    record.setSamplingFrequency(20, 1);
    record.setDataType(type);
    arraybuf buf(&samples[0], samples.size());
    EXPECT_EQ(record.getData(buf, int(samples.size()), Time(), Time(), -1), ReadComplete);
    return record;
}

// An application object whose current stream is NN.STA..BHZ, as the packet loop leaves it before
// forwarding; `marked` gives the stream the unpack mark.
struct Forwarding {
    explicit Forwarding(bool marked = false, bool dump = false) : app({}) {
        item.streamID = "NN.STA..BHZ";
        item.splitStreamID();
        item.packetType = MSEED;
        if (marked) item.userData = &item;
        app.currentItem = &item;
        app.dump = dump;
    }
    SessionTableItem item;
    AppProbe app;
};

TEST(ForwardMiniSEED, UnmarkedRecordPassesAsItIs) {
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    MSEEDDataRecord record = readRecord(bytes);
    Forwarding f;
    ChannelPipe channel;
    LogCapture log;
    EXPECT_TRUE(f.app.storeMSEEDPacket(record));

    const std::vector<ChannelPacket> packets = channel.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header.packetType, MSEEDRecord);
    EXPECT_EQ(ChannelPacket::name(packets[0].header.station), "NN.STA");
    EXPECT_EQ(ChannelPacket::name(packets[0].header.channel), "");
    EXPECT_EQ(payloadOf(packets[0]), bytes);
    EXPECT_TRUE(log.has(LL_DEBUG, "STA..BHZ: published record, next sample time at 2024-01-01 00:00:05"))
        << log.dump();
    EXPECT_FALSE(f.app.exiting());
}

TEST(ForwardMiniSEED, MarkedRecordsAreSentAsSamplesWithTheirHeaderFields) {
    const struct {
        const char *file;
        PluginTime time;
        int timeCorrection, timingQuality;
    } cases[] = {
        // The record's start time holds blockette 1001's 5 microseconds once, not twice.
        {"mseed512_le_int32_b1001_q80_usec5.bin", {2024, 1, 0, 0, 0, 105}, 0, 80},
        // The start time holds the correction; the field goes on as the header stores it.
        {"mseed512_le_int32_correction_minus30.bin", {2023, 365, 23, 59, 59, 997100}, -30, -1},
    };
    for (const auto &c : cases) {
        MSEEDDataRecord record = readRecord(readTestData(c.file));
        Forwarding f(true);
        ChannelPipe channel;
        EXPECT_TRUE(f.app.storeMSEEDPacket(record)) << c.file;

        const std::vector<ChannelPacket> packets = channel.packets();
        ASSERT_EQ(packets.size(), 1u) << c.file;
        const PluginHeader &h = packets[0].header;
        EXPECT_EQ(h.packetType, RawWithTime) << c.file;
        // The header's fields as stored: the station padded to five characters, a blank location.
        EXPECT_EQ(ChannelPacket::name(h.station), "NN.STA  ") << c.file;
        EXPECT_EQ(ChannelPacket::name(h.channel), "  BHZ") << c.file;
        EXPECT_EQ(timeText(h.time), timeText(c.time)) << c.file;
        EXPECT_EQ(h.timeCorrection, c.timeCorrection) << c.file;
        EXPECT_EQ(h.timingQuality, c.timingQuality) << c.file;
        EXPECT_EQ(samplesOf(packets[0]), referenceSamples()) << c.file;
    }
}

TEST(ForwardMiniSEED, RecordsThatDoNotUnpackToIntegersAreDroppedSilently) {
    Testing::WriterCapture writers;
    for (const char *file : {"mseed512_le_float32_b1001.bin",  // floats
                             "mseed512_le.bin",                // 100 samples claimed, no data frames
                             "mseed512_le_no_samples.bin"}) {
        MSEEDDataRecord record = readRecord(readTestData(file));
        Forwarding f(true);
        ChannelPipe channel;
        LogCapture log;
        writers.clear();
        EXPECT_FALSE(f.app.storeMSEEDPacket(record)) << file;
        EXPECT_EQ(writers.text(), "") << file;
        EXPECT_EQ(log.dump(), "") << file;
        EXPECT_EQ(channel.bytes(), "") << file;
        EXPECT_FALSE(f.app.exiting()) << file;
    }
}

// A record that announces more samples than its 448 data bytes hold, or a longer record than it is,
// would have libmseed decode what lies behind it: such a record cannot be unpacked (found by fuzzing).
TEST(ForwardMiniSEED, RecordsAnnouncingMoreThanTheyHoldAreDroppedSilently) {
    const struct {
        const char *name;
        uint16_t samples;
        char lengthExponent;
    } cases[] = {{"113 integers", 113, 9}, {"65535 integers", 65535, 9}, {"a record of 4096 bytes", 100, 12}};
    for (const auto &c : cases) {
        std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
        std::memcpy(&bytes[30], &c.samples, 2);
        bytes[54] = c.lengthExponent;
        MSEEDDataRecord record = readRecord(bytes);
        Forwarding f(true);
        ChannelPipe channel;
        EXPECT_FALSE(f.app.storeMSEEDPacket(record)) << c.name;
        EXPECT_EQ(channel.bytes(), "") << c.name;
    }
}

TEST(ForwardMiniSEED, OtherRecordSizesPassWithoutBeingSentUnlessDumped) {
    Testing::WriterCapture writers;
    const std::string bytes = readTestData("mseed4096_le.bin");
    const std::string warning = "NN.STA..BHZ: invalid record size (4096 != 512)\n";
    for (const bool dump : {false, true}) {
        MSEEDDataRecord record = readRecord(bytes);
        Forwarding f(false, dump);
        ChannelPipe channel;
        testing::internal::CaptureStdout();
        writers.clear();
        EXPECT_TRUE(f.app.storeMSEEDPacket(record)) << dump;
        EXPECT_EQ(writers.text(), warning) << dump;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), dump ? bytes : "") << dump;
        EXPECT_EQ(channel.bytes(), "") << dump;
    }
}

TEST(ForwardMiniSEED, DumpModeWritesRecordsToStandardOutputOnly) {
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    for (const bool marked : {false, true}) {
        MSEEDDataRecord record = readRecord(bytes);
        Forwarding f(marked, true);
        ChannelPipe channel;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(f.app.storeMSEEDPacket(record));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), bytes);
        EXPECT_EQ(channel.bytes(), "");
    }
}

// Standard output is a pipe whose reader has gone, for as long as the object lives.
class ReaderlessStandardOutput {
public:
    ReaderlessStandardOutput() : saved(dup(STDOUT_FILENO)) {
        fflush(stdout);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
    }
    ~ReaderlessStandardOutput() {
        // What could not be written must not reach the real standard output later.
        __fpurge(stdout);
        clearerr(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    int saved;
};

TEST(ForwardMiniSEED, AFailedDumpIsNoForwardedRecordAndEndsThePlugin) {
    Testing::WriterCapture writers;
    MSEEDDataRecord record = readRecord(readTestData("mseed512_le_int32_b1001_q80_usec5.bin"));
    Forwarding f(false, true);  // the application object ignores SIGPIPE
    std::string errors;
    {
        ReaderlessStandardOutput out;
        writers.clear();
        EXPECT_FALSE(f.app.storeMSEEDPacket(record));
        errors = writers.text();
    }
    EXPECT_EQ(errors, "Unable to dump record to standard output: Broken pipe\n");
    EXPECT_TRUE(f.app.exiting());
    EXPECT_EQ(f.app.code(), 1);
}

TEST(ForwardRaw, Int32SamplesGoToTheChannelWithTheirStartTimeInEitherMode) {
    for (const bool dump : {false, true}) {
        RawDataRecord record = rawRecord(INT32);
        Forwarding f(false, dump);
        ChannelPipe channel;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(f.app.storeRawPacket(record));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        const std::vector<ChannelPacket> packets = channel.packets();
        ASSERT_EQ(packets.size(), 1u);
        const PluginHeader &h = packets[0].header;
        EXPECT_EQ(h.packetType, RawWithTime);
        EXPECT_EQ(ChannelPacket::name(h.station), "NN.STA");
        EXPECT_EQ(ChannelPacket::name(h.channel), "BHZ");
        EXPECT_EQ(timeText(h.time), "2024-060 12:34:56.789000");
        EXPECT_EQ(h.timeCorrection, 0);
        EXPECT_EQ(h.timingQuality, -1);
        EXPECT_EQ(samplesOf(packets[0]), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }
}

// The channel's station field holds 10 bytes of NET.STA, cut there without a terminating zero.
TEST(Forwarding, StationTextsLongerThanTheFieldAreCutToItsTenBytes) {
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    const struct {
        const char *streamID;
        const char *station;
    } cases[] = {
        {"NN.STA..BHZ", "NN.STA"},           {"AB.CDEFGHI..BHZ", "AB.CDEFGHI"},
        {"AB.CDEFGHIJ..BHZ", "AB.CDEFGHI"},  {"NETWK.STATION..BHZ", "NETWK.STAT"},
        {"NETWORKNAM.S..BHZ", "NETWORKNAM"}, {"NETWORKNAMEX.S..BHZ", "NETWORKNAM"},
        {"NETWORKNA.S..BHZ", "NETWORKNA."},
    };
    for (const auto &c : cases) {
        for (const bool raw : {false, true}) {
            Forwarding f;
            f.item.streamID = c.streamID;
            ASSERT_TRUE(f.item.splitStreamID()) << c.streamID;
            ChannelPipe channel;
            MSEEDDataRecord record = readRecord(bytes);
            RawDataRecord samples = rawRecord(INT32);
            EXPECT_TRUE(raw ? f.app.storeRawPacket(samples) : f.app.storeMSEEDPacket(record)) << c.streamID;
            const std::vector<ChannelPacket> packets = channel.packets();
            ASSERT_EQ(packets.size(), 1u) << c.streamID;
            EXPECT_EQ(std::string(packets[0].header.station, PluginNameSize),
                      std::string(c.station) + std::string(PluginNameSize - std::strlen(c.station), '\0'))
                << c.streamID << (raw ? " raw" : " miniSEED");
        }
    }
}

TEST(ForwardRaw, OtherSampleTypesAreNotForwarded) {
    Testing::WriterCapture writers;
    const struct {
        DataType type;
        const char *message;
    } cases[] = {{FLOAT, "Unsupported RAW VARN datatype 2\n"},
                 {INT16, "Unsupported RAW VARN datatype 102\n"}};
    for (const auto &c : cases) {
        RawDataRecord record = rawRecord(c.type);
        Forwarding f;
        ChannelPipe channel;
        writers.clear();
        EXPECT_FALSE(f.app.storeRawPacket(record));
        EXPECT_EQ(writers.text(), c.message);
        EXPECT_EQ(channel.bytes(), "");
    }
}

TEST(Forwarding, ABrokenChannelEndsThePluginWithTheWriteError) {
    Testing::WriterCapture writers;
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    const struct {
        const char *name;
        bool marked;
        bool raw;
    } cases[] = {{"as it is", false, false}, {"unpacked", true, false}, {"raw", false, true}};
    for (const auto &c : cases) {
        Forwarding f(c.marked);
        close(PluginChannelFd);
        MSEEDDataRecord record = readRecord(bytes);
        RawDataRecord raw = rawRecord(INT32);
        writers.clear();
        EXPECT_FALSE(c.raw ? f.app.storeRawPacket(raw) : f.app.storeMSEEDPacket(record)) << c.name;
        EXPECT_EQ(writers.text(), "Link to SeedLink broken: -1: Bad file descriptor\n") << c.name;
        EXPECT_TRUE(f.app.exiting()) << c.name;
        EXPECT_EQ(f.app.code(), 1) << c.name;
    }
}

// An exit stops the channel (as a signal does while a write blocks on a full channel): the record does
// not count as forwarded, nothing is reported, and the exit keeps its code.
TEST(Forwarding, ARecordThatAnExitStoppedIsNotForwardedAndNotReported) {
    Testing::WriterCapture writers;
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    const struct {
        const char *name;
        bool marked;
        bool raw;
    } cases[] = {{"as it is", false, false}, {"unpacked", true, false}, {"raw", false, true}};
    for (const auto &c : cases) {
        Forwarding f(c.marked);
        ChannelPipe channel;
        f.app.exit(0);
        MSEEDDataRecord record = readRecord(bytes);
        RawDataRecord raw = rawRecord(INT32);
        writers.clear();
        EXPECT_FALSE(c.raw ? f.app.storeRawPacket(raw) : f.app.storeMSEEDPacket(record)) << c.name;
        EXPECT_EQ(writers.text(), "") << c.name;
        EXPECT_EQ(f.app.code(), 0) << c.name;
        EXPECT_EQ(channel.bytes(), "") << c.name;
    }
}

TEST(AdvanceState, AForwardedRecordMovesItsStreamOnUnlessItHasNoEndTime) {
    Forwarding f;
    f.app.endTimeThreshold = TimeSpan(86400.0);
    // A header that cannot be read leaves the record without times.
    f.app.advanceState(f.item, 7, readRecord(readTestData("mseed512_le_bad_hour.bin")));
    EXPECT_FALSE(f.item.startTime.valid());
    EXPECT_TRUE(f.app.states.empty());

    f.app.advanceState(f.item, 7, readRecord(readTestData("mseed512_le_int32_b1001_q80_usec5.bin")));
    const Time end(2024, 1, 1, 0, 0, 5, 105);
    EXPECT_EQ(f.item.startTime, end);
    ASSERT_EQ(f.app.states.count("NN.STA..BHZ"), 1u);
    EXPECT_EQ(f.app.states.at("NN.STA..BHZ"), end);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
