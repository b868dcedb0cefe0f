// Record forwarding to the plugin channel on a pipe: miniSEED records as they are and unpacked, RAW
// samples, dump mode, records that are not sent, a broken channel, and records whose end time is not
// to be believed.
#include "app/forwarding.h"

#include <gtest/gtest.h>
#include <libmseed.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <limits>

#include "client/byteorder.h"
#include "client/mseedpacket.h"
#include "client/rawpacket.h"
#include "tests/support/channelpipe.h"
#include "tests/support/logcapture.h"
#include "tests/support/referencerecords.h"
#include "tests/support/testdata.h"

namespace Orvik {
namespace VARN {
namespace {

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

// The forwarding unit with the route of NN.STA..BHZ, as the packet loop hands it a record; `marked`
// gives the stream the unpack mark, `dump` sends miniSEED records to standard output.
struct Stream {
    explicit Stream(bool marked = false, bool dump = false) : dump(dump) {
        item.streamID = "NN.STA..BHZ";
        item.splitStreamID();
        item.packetType = MSEED;
        if (marked) item.userData = &item;
    }
    /// Names the stream after the codes in the fixed header of `bytes`, as a server announces the
    /// stream of its records: a record of another stream's codes does not move this one.
    void nameAfter(const std::string &bytes) {
        const auto code = [&](size_t offset, size_t length) {
            std::string text = bytes.substr(offset, length);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            return text;
        };
        item.streamID = code(18, 2) + "." + code(8, 5) + "." + code(13, 2) + "." + code(15, 3);
        item.splitStreamID();
    }
    /// Forwards through the route made from the item as it is now; true when the record counts as
    /// forwarded.
    bool mseed(MSEEDDataRecord &record) {
        item.packetType = MSEED;
        return counts(forwarding.mseed(route(), record));
    }
    bool raw(RawDataRecord &record) {
        item.packetType = RAW;
        return counts(forwarding.raw(route(), record));
    }
    /// The output broke with the last record: the plugin must end with status 1.
    bool broken() const { return last == Forwarding::Result::Broken; }

    SessionTableItem item;
    bool dump;
    ConditionLog conditions;
    StatusReport status;
    RouteTable routes{status};
    Forwarding forwarding{dump, conditions};
    Forwarding::Result last = Forwarding::Result::NotForwarded;

    const Route &route() {
        item.requestID = 7;
        routes.make(item);
        return *routes.find(7);
    }

private:
    bool counts(Forwarding::Result result) {
        last = result;
        return result == Forwarding::Result::Forwarded || result == Forwarding::Result::ForwardedUntimed;
    }
};

TEST(ForwardMiniSEED, UnmarkedRecordPassesAsItIs) {
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    MSEEDDataRecord record = readRecord(bytes);
    Stream f;
    ChannelPipe channel;
    LogCapture log;
    EXPECT_TRUE(f.mseed(record));

    const std::vector<ChannelPacket> packets = channel.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header.packetType, MSEEDRecord);
    EXPECT_EQ(ChannelPacket::name(packets[0].header.station), "NN.STA");
    EXPECT_EQ(ChannelPacket::name(packets[0].header.channel), "");
    EXPECT_EQ(payloadOf(packets[0]), bytes);
    EXPECT_TRUE(log.has(LL_DEBUG, "STA..BHZ: published record, next sample time at 2024-01-01 00:00:05"))
        << log.dump();
    EXPECT_FALSE(f.broken());
}

TEST(ForwardMiniSEED, MarkedRecordsAreSentAsSamplesWithTheirHeaderFields) {
    const struct {
        const char *file;
        PluginTime time;
        int timeCorrection, timingQuality;
    } cases[] = {
        // The record's start time holds blockette 1001's 5 microseconds once, not twice.
        {"mseed512_le_int32_b1001_q80_usec5.bin", {2024, 1, 0, 0, 0, 105}, 0, 80},
        // The start time holds the correction; the field goes on in microseconds, as the channel
        // defines it: the header's -30 units of 100 µs are -3000.
        {"mseed512_le_int32_correction_minus30.bin", {2023, 365, 23, 59, 59, 997100}, -3000, -1},
    };
    for (const auto &c : cases) {
        MSEEDDataRecord record = readRecord(readTestData(c.file));
        Stream f(true);
        ChannelPipe channel;
        EXPECT_TRUE(f.mseed(record)) << c.file;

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

// Marked 512-byte Steim records go through our decoder: every reference record of them comes out as
// libmseed decodes it, with the header's texts, correction and timing quality and the record's time.
TEST(ForwardMiniSEED, MarkedSteimRecordsCarryLibmseedsSamples) {
    int records = 0;
    for (const std::string &file : Testing::referenceFiles())
        for (const Testing::DecodedRecord &original : Testing::readReference(file)) {
            if (original.bytes.size() != 512 || original.type != 'i' ||
                (original.encoding != DE_STEIM1 && original.encoding != DE_STEIM2))
                continue;
            SCOPED_TRACE(testing::Message() << file << " record " << original.sequence);
            MSEEDDataRecord record = readRecord(original.bytes);
            Stream f(true);
            ChannelPipe channel;
            ASSERT_TRUE(f.mseed(record));
            const std::vector<ChannelPacket> packets = channel.packets();
            ASSERT_EQ(packets.size(), 1u);
            const PluginHeader &h = packets[0].header;
            EXPECT_EQ(h.packetType, RawWithTime);
            const std::string &b = original.bytes;
            auto field = [&b](size_t at, size_t n) {
                return std::string(b.c_str() + at, strnlen(b.c_str() + at, n));
            };
            EXPECT_EQ(ChannelPacket::name(h.station), field(18, 2) + "." + field(8, 5));
            EXPECT_EQ(ChannelPacket::name(h.channel), field(13, 2) + field(15, 3));
            EXPECT_EQ(h.timeCorrection, original.timeCorrection * 100);
            EXPECT_EQ(h.timingQuality, original.timingQuality < 0 ? -1 : int8_t(original.timingQuality));
            PluginTime start;
            record.startTime().get2(&start.year, &start.yday, &start.hour, &start.minute, &start.second,
                                    &start.usec);
            ++start.yday;
            EXPECT_EQ(timeText(h.time), timeText(start));
            const std::vector<int32_t> samples = samplesOf(packets[0]);
            EXPECT_EQ(std::vector<double>(samples.begin(), samples.end()), original.values);
            ++records;
        }
    EXPECT_GE(records, 20);
}

// The channel's field holds microseconds in 32 bits: a correction of more than 2147 s in the header
// (found by packetloop_fuzz) goes on as the field's nearest limit, not as an overflowed product.
TEST(ForwardMiniSEED, ACorrectionBeyondTheChannelFieldIsGivenAsItsLimit) {
    const struct {
        int32_t header;
        int expected;
    } cases[] = {{33554432, std::numeric_limits<int>::max()},
                 {-33554432, std::numeric_limits<int>::min()},
                 {21474836, 2147483600}};
    for (const auto &c : cases) {
        std::string bytes = readTestData("mseed512_le_int32_correction_minus30.bin");
        for (int i = 0; i < 4; ++i) bytes[40 + i] = char(uint32_t(c.header) >> (8 * i));
        MSEEDDataRecord record = readRecord(bytes);
        Stream f(true);
        ChannelPipe channel;
        EXPECT_TRUE(f.mseed(record)) << c.header;
        const std::vector<ChannelPacket> packets = channel.packets();
        ASSERT_EQ(packets.size(), 1u) << c.header;
        EXPECT_EQ(packets[0].header.timeCorrection, c.expected) << c.header;
        EXPECT_EQ(samplesOf(packets[0]), referenceSamples()) << c.header;
    }
}

// SeedLink still gets what cannot go as 32-bit samples: the record as it arrived, a record without
// samples (a detection, a log) too.
TEST(ForwardMiniSEED, MarkedRecordsThatDoNotUnpackToIntegersPassAsTheyAre) {
    Testing::WriterCapture writers;
    std::string overclaimed = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    overclaimed[30] = overclaimed[31] = char(0xff);
    std::string longerThanItIs = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    longerThanItIs[54] = 12;
    const std::string overclaimWarning =
        ": record header claims more samples than the record holds; forwarded as received, the stream's "
        "time not moved\n";
    const struct {
        const char *name;
        std::string bytes;
        std::string message = "";
    } cases[] = {
        {"32-bit floats", readTestData("mseed512_le_float32_b1001.bin")},
        {"100 samples claimed, no data frames", readTestData("mseed512_le.bin")},
        // Not unpacked, and its end time not believed, which is said.
        {"65535 integers claimed in 448 bytes", overclaimed, overclaimWarning},
        {"a record that blockette 1000 claims is 4096 bytes long", longerThanItIs},
        {"text", Testing::readReference("libmseed_text_512_be.mseed").at(0).bytes},
        {"no samples", readTestData("mseed512_le_no_samples.bin")},
        {"an event detection", Testing::readReference("libmseed_steim2_512_le_detection.mseed").at(7).bytes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MSEEDDataRecord record = readRecord(c.bytes);
        Stream f(true);
        f.nameAfter(c.bytes);
        ChannelPipe channel;
        writers.clear();
        EXPECT_TRUE(f.mseed(record));
        EXPECT_EQ(writers.text(), c.message.empty() ? "" : f.item.streamID + c.message);
        const std::vector<ChannelPacket> packets = channel.packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].header.packetType, MSEEDRecord);
        EXPECT_EQ(ChannelPacket::name(packets[0].header.station), f.item.net + "." + f.item.sta);
        EXPECT_TRUE(payloadOf(packets[0]) == c.bytes);
        EXPECT_FALSE(f.broken());
    }
}

// Records whose header is rejected have no times: each goes on as it arrived, in either mode, never
// unpacked (libmseed decodes the samples of the second), and the stream is named once, then counted.
TEST(ForwardMiniSEED, RecordsWithARejectedHeaderPassAsTheyAreSaidOncePerStream) {
    const std::string sound = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    std::string notMiniSEED = sound, offsetIntoHeader = sound;
    for (int i = 8; i < 20; ++i) notMiniSEED[i] = offsetIntoHeader[i] = char(0xc0 + i);
    notMiniSEED[6] = 'X';
    offsetIntoHeader[46] = 20;
    offsetIntoHeader[47] = 0;
    const std::string warning =
        "NN.STA..BHZ: record header rejected; forwarded as received, the stream's time not moved\n";
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        Testing::WriterCapture writers;
        Stream f(marked);
        ChannelPipe channel;
        for (const std::string *bytes : {&notMiniSEED, &offsetIntoHeader, &notMiniSEED}) {
            MSEEDDataRecord record = readRecord(*bytes);
            ASSERT_FALSE(record.endTime().valid());
            EXPECT_TRUE(f.mseed(record));
            EXPECT_EQ(f.last, Forwarding::Result::ForwardedUntimed);
        }
        EXPECT_EQ(writers.text(), warning);
        const std::vector<ChannelPacket> packets = channel.packets();
        ASSERT_EQ(packets.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(packets[i].header.packetType, MSEEDRecord);
            EXPECT_TRUE(payloadOf(packets[i]) == (i == 1 ? offsetIntoHeader : notMiniSEED)) << "record " << i;
        }
    }
}

// The samples of the 512-byte records on the channel, decoded by libmseed, in order.
std::vector<double> samplesOfRecords(const std::vector<ChannelPacket> &packets) {
    std::vector<double> samples;
    for (const ChannelPacket &packet : packets) {
        EXPECT_EQ(packet.header.packetType, MSEEDRecord);
        EXPECT_EQ(packet.payloadSize, size_t(PluginRecordSize));
        const Testing::DecodedRecord piece =
            Testing::decodeRecord(reinterpret_cast<const char *>(packet.payload), packet.payloadSize);
        samples.insert(samples.end(), piece.values.begin(), piece.values.end());
    }
    return samples;
}

// Records of 256, 1024 and 4096 bytes reach SeedLink as 512-byte records holding their samples, or,
// for a marked stream, as the samples themselves when they are integers.
TEST(ForwardMiniSEED, RecordsOfOtherLengthsArriveWhole) {
    Testing::WriterCapture writers;
    const struct {
        const char *file;
        bool marked;
        bool asSamples;
    } cases[] = {
        {"libmseed_steim1_256_le.mseed", false, false},
        {"libmseed_steim2_1024_le.mseed", false, false},
        {"libmseed_steim2_4096_be.mseed", false, false},
        {"libmseed_float32_4096_be.mseed", false, false},
        {"libmseed_steim2_4096_be.mseed", true, true},
        {"libmseed_int16_4096_be.mseed", true, true},
        {"libmseed_float64_1024_le.mseed", true, false},
        {"libmseed_text_4096_le.mseed", true, false},
        {"libmseed_steim1_4096_be_without_b1000.mseed", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << (c.marked ? " marked" : ""));
        const Testing::DecodedRecord original = Testing::readReference(c.file).at(0);
        MSEEDDataRecord record = readRecord(original.bytes);
        Stream f(c.marked);
        f.nameAfter(original.bytes);
        ChannelPipe channel;
        writers.clear();
        EXPECT_TRUE(f.mseed(record));
        EXPECT_EQ(writers.text(), "");
        const std::vector<ChannelPacket> packets = channel.packets();
        ASSERT_FALSE(packets.empty());
        if (!c.asSamples) {
            EXPECT_TRUE(samplesOfRecords(packets) == original.values);
            continue;
        }
        EXPECT_EQ(packets[0].header.packetType, RawWithTime);
        const Time start(long(original.start / 1000000), long(original.start % 1000000));
        PluginTime broken;
        start.get2(&broken.year, &broken.yday, &broken.hour, &broken.minute, &broken.second, &broken.usec);
        ++broken.yday;
        EXPECT_EQ(timeText(packets[0].header.time), timeText(broken));
        std::vector<double> samples;
        for (const ChannelPacket &packet : packets) {
            if (&packet != &packets[0]) {
                EXPECT_EQ(packet.header.packetType, RawContinued);
            }
            for (int32_t s : samplesOf(packet)) samples.push_back(s);
        }
        EXPECT_TRUE(samples == original.values);
    }
}

TEST(ForwardMiniSEED, UndecodableRecordsOfOtherLengthsAreNotSentUnlessDumped) {
    Testing::WriterCapture writers;
    const std::string bytes = readTestData("mseed4096_le.bin");  // 100 samples claimed, no data frames
    const std::string warning = ": invalid record size (4096 != 512)\n";
    for (const bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump" : "channel");
        MSEEDDataRecord record = readRecord(bytes);
        Stream f(false, dump);
        f.nameAfter(bytes);
        ChannelPipe channel;
        testing::internal::CaptureStdout();
        writers.clear();
        // Not sent, so not passed: the stream's state stays before it.
        EXPECT_EQ(f.mseed(record), dump);
        EXPECT_EQ(writers.text(), f.item.streamID + warning);
        EXPECT_TRUE(testing::internal::GetCapturedStdout() == (dump ? bytes : ""));
        EXPECT_EQ(channel.bytes(), "");
    }
}

// Dump mode writes what arrived, whatever its length; nothing is split.
TEST(ForwardMiniSEED, DumpModeWritesRecordsOfEveryLengthWhole) {
    const std::string bytes = Testing::readReference("libmseed_steim2_4096_be.mseed").at(0).bytes;
    MSEEDDataRecord record = readRecord(bytes);
    Stream f(false, true);
    f.nameAfter(bytes);
    ChannelPipe channel;
    Testing::WriterCapture writers;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.mseed(record));
    EXPECT_TRUE(testing::internal::GetCapturedStdout() == bytes);
    EXPECT_EQ(writers.text(), f.item.streamID + ": invalid record size (4096 != 512)\n");
    EXPECT_EQ(channel.bytes(), "");
}

TEST(ForwardMiniSEED, DumpModeWritesRecordsToStandardOutputOnly) {
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    for (const bool marked : {false, true}) {
        MSEEDDataRecord record = readRecord(bytes);
        Stream f(marked, true);
        ChannelPipe channel;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(f.mseed(record));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), bytes);
        EXPECT_EQ(channel.bytes(), "");
    }
}

// Standard output is a pipe whose reader has gone, for as long as the object lives; SIGPIPE is
// ignored meanwhile, as the plugin ignores it.
class ReaderlessStandardOutput {
public:
    ReaderlessStandardOutput() : saved(dup(STDOUT_FILENO)), handler(signal(SIGPIPE, SIG_IGN)) {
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
        signal(SIGPIPE, handler);
    }

private:
    int saved;
    sighandler_t handler;
};

TEST(ForwardMiniSEED, AFailedDumpIsNoForwardedRecordAndEndsThePlugin) {
    Testing::WriterCapture writers;
    MSEEDDataRecord record = readRecord(readTestData("mseed512_le_int32_b1001_q80_usec5.bin"));
    Stream f(false, true);
    std::string errors;
    {
        ReaderlessStandardOutput out;
        writers.clear();
        EXPECT_FALSE(f.mseed(record));
        errors = writers.text();
    }
    EXPECT_EQ(errors, "Unable to dump record to standard output: Broken pipe\n");
    EXPECT_TRUE(f.broken());
}

TEST(ForwardRaw, Int32SamplesGoToTheChannelWithTheirStartTime) {
    RawDataRecord record = rawRecord(INT32);
    Stream f;
    ChannelPipe channel;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.raw(record));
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

// A record of more samples than one channel packet holds goes in packets of at most 1000, as
// send_raw_depoch (or, for a piece that goes on from the one before, send_raw3 without a time) writes
// them: the first with the record's time, the others as its continuations.
TEST(ForwardRaw, SamplesBeyondOnePacketGoAsSendRaw3WritesThem) {
    for (size_t count : {size_t(1000), size_t(1001), size_t(2500)})
        for (bool continued : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << (continued ? " samples going on" : " samples"));
            std::vector<int32_t> samples(count);
            std::string wire;
            for (size_t i = 0; i < count; ++i) {
                samples[i] = int32_t(i * 7919) - 4000000;
                unsigned char bytes[4];
                storeLE32(uint32_t(samples[i]), bytes);
                wire.append(reinterpret_cast<const char *>(bytes), 4);
            }
            RawDataRecord record;
            record.setStartTime(Time(2024, 2, 29, 12, 34, 56, 789001));
            record.setSamplingFrequency(20, 1);
            record.setDataType(INT32);
            record.setBuffer(wire.data(), wire.size());

            ChannelPipe expected;
            if (continued)
                send_raw3("NN.STA", "BHZ", nullptr, 0, 0, samples.data(), int(count));
            else
                send_raw_depoch("NN.STA", "BHZ", 0, -1, samples.data(), int(count),
                                double(record.startTime()));
            const std::string bytes = expected.bytes();
            ASSERT_EQ(expected.packets().size(), (count + 999) / 1000);

            Stream f;
            f.item.packetType = RAW;
            ChannelPipe got;
            EXPECT_EQ(f.forwarding.raw(f.route(), record, continued), Forwarding::Result::Forwarded);
            EXPECT_EQ(got.bytes(), bytes);
        }
}

TEST(ForwardRaw, DumpModeSkipsRawPacketsAndSaysSoOncePerStream) {
    Testing::WriterCapture writers;
    Stream f(false, true);
    ChannelPipe channel;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        RawDataRecord record = rawRecord(INT32);
        EXPECT_FALSE(f.raw(record));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(channel.packets().empty());
    EXPECT_EQ(writers.text(), "NN.STA..BHZ: RAW stream, not dumpable: its packets are skipped\n");
    EXPECT_EQ(f.conditions.count(Condition::RawInDump, "NN.STA..BHZ"), 3u);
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
            Stream f;
            f.item.streamID = c.streamID;
            ASSERT_TRUE(f.item.splitStreamID()) << c.streamID;
            ChannelPipe channel;
            MSEEDDataRecord record = readRecord(bytes);
            RawDataRecord samples = rawRecord(INT32);
            EXPECT_TRUE(raw ? f.raw(samples) : f.mseed(record)) << c.streamID;
            const std::vector<ChannelPacket> packets = channel.packets();
            ASSERT_EQ(packets.size(), 1u) << c.streamID;
            EXPECT_EQ(std::string(packets[0].header.station, PluginNameSize),
                      std::string(c.station) + std::string(PluginNameSize - std::strlen(c.station), '\0'))
                << c.streamID << (raw ? " raw" : " miniSEED");
        }
    }
}

// Two RAW streams that differ only in their location stay two streams on the channel.
TEST(ForwardRaw, TheChannelTextHoldsTheLocationCode) {
    const struct {
        const char *streamID;
        const char *channel;
    } cases[] = {
        {"NN.STA..BHZ", "BHZ"},
        {"NN.STA.00.BHZ", "00BHZ"},
        {"NN.STA.10.BHZ", "10BHZ"},
        {"NN.STA.LONGLOC.CHANNEL", "LONGLOCCHA"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.streamID);
        RawDataRecord record = rawRecord(INT32);
        Stream f;
        f.item.streamID = c.streamID;
        ASSERT_TRUE(f.item.splitStreamID());
        ChannelPipe channel;
        EXPECT_TRUE(f.raw(record));
        const std::vector<ChannelPacket> packets = channel.packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(ChannelPacket::name(packets[0].header.channel), c.channel);
        EXPECT_EQ(ChannelPacket::name(packets[0].header.station), "NN.STA");
    }
}

TEST(ForwardRaw, OtherSampleTypesAreNotForwarded) {
    Testing::WriterCapture writers;
    const struct {
        DataType type;
        const char *message;
    } cases[] = {{FLOAT, "NN.STA..BHZ: Unsupported RAW VARN datatype 2\n"},
                 {INT16, "NN.STA..BHZ: Unsupported RAW VARN datatype 102\n"}};
    for (const auto &c : cases) {
        RawDataRecord record = rawRecord(c.type);
        Stream f;
        ChannelPipe channel;
        writers.clear();
        EXPECT_FALSE(f.raw(record));
        EXPECT_EQ(writers.text(), c.message);
        EXPECT_EQ(channel.bytes(), "");
    }
}

// The three ways a record takes to the channel.
struct ChannelPath {
    const char *name;
    bool marked;
    bool raw;
};
const ChannelPath ChannelPaths[] = {
    {"as it is", false, false}, {"unpacked", true, false}, {"raw", false, true}};

TEST(Forwarding, ABrokenChannelEndsThePluginWithTheWriteError) {
    Testing::WriterCapture writers;
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    for (const ChannelPath &c : ChannelPaths) {
        Stream f(c.marked);
        close(PluginChannelFd);
        MSEEDDataRecord record = readRecord(bytes);
        RawDataRecord raw = rawRecord(INT32);
        writers.clear();
        EXPECT_FALSE(c.raw ? f.raw(raw) : f.mseed(record)) << c.name;
        EXPECT_EQ(writers.text(), "Link to SeedLink broken: -1: Bad file descriptor\n") << c.name;
        EXPECT_TRUE(f.broken()) << c.name;
    }
}

// An exit stops the channel (as a signal does while a write blocks on a full channel): the record does
// not count as forwarded, nothing is reported, and the exit keeps its code.
TEST(Forwarding, ARecordThatAnExitStoppedIsNotForwardedAndNotReported) {
    Testing::WriterCapture writers;
    const std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    for (const ChannelPath &c : ChannelPaths) {
        Stream f(c.marked);
        ChannelPipe channel;
        stop_plugin_channel();
        MSEEDDataRecord record = readRecord(bytes);
        RawDataRecord raw = rawRecord(INT32);
        writers.clear();
        EXPECT_FALSE(c.raw ? f.raw(raw) : f.mseed(record)) << c.name;
        EXPECT_EQ(writers.text(), "") << c.name;
        EXPECT_FALSE(f.broken()) << c.name;
        EXPECT_EQ(channel.bytes(), "") << c.name;
    }
}

// A header that claims more samples than its record holds gives an end time far past its samples:
// the record is forwarded, its end time believed nowhere, and that said once for each stream.
TEST(ForwardMiniSEED, ARecordClaimingMoreSamplesThanItHoldsIsReportedOncePerStream) {
    Testing::WriterCapture writers;
    std::string bytes = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    bytes[30] = bytes[31] = char(0xff);
    MSEEDDataRecord overclaimed = readRecord(bytes);
    MSEEDDataRecord sound = readRecord(readTestData("mseed512_le_int32_b1001_q80_usec5.bin"));
    Stream f;
    ChannelPipe channel;
    EXPECT_EQ(f.forwarding.mseed(f.route(), sound), Forwarding::Result::Forwarded);
    EXPECT_EQ(f.forwarding.mseed(f.route(), overclaimed), Forwarding::Result::ForwardedUntimed);
    EXPECT_EQ(f.forwarding.mseed(f.route(), overclaimed), Forwarding::Result::ForwardedUntimed);
    f.item.streamID = "NN.STB..BHZ";
    ASSERT_TRUE(f.item.splitStreamID());
    EXPECT_EQ(f.forwarding.mseed(f.route(), overclaimed), Forwarding::Result::ForwardedUntimed);
    EXPECT_EQ(writers.text(),
              "NN.STA..BHZ: record header claims more samples than the record holds; forwarded as received, "
              "the stream's time not moved\n"
              "NN.STB..BHZ: record header claims more samples than the record holds; forwarded as received, "
              "the stream's time not moved\n");
    EXPECT_EQ(channel.packets().size(), 4u) << "forwarded as received";
}

// Whether a record's own codes (fixed header bytes 8 to 19: STA, LOC, CHA, NET, padded with blanks)
// name its stream decides whether its end moves the stream: compared exactly, a stream whose codes
// do not fit the fields not at all.
TEST(ForwardMiniSEED, ARecordMovesItsStreamOnlyWhenItsOwnCodesNameIt) {
    const std::string sound = readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    const struct {
        const char *streamID;
        std::string header;  ///< bytes 8 to 19
        bool moves;
        const char *names;  ///< what the warning says the record names, when it does not move
    } cases[] = {
        // clang-format off
        {"NN.STA..BHZ", "STA    BHZNN", true, nullptr},
        {"NN.STA.00.BHZ", "STA  00BHZNN", true, nullptr},
        {"NN.STA.00.BHZ", "STA    BHZNN", false, "NN.STA..BHZ"},
        {"NN.STA..BHZ", "STA  00BHZNN", false, "NN.STA.00.BHZ"},
        {"NN.STB..BHZ", "STA    BHZNN", false, "NN.STA..BHZ"},
        {"NN.STA..BHN", "STA    BHZNN", false, "NN.STA..BHZ"},
        {"XX.STA..BHZ", "STA    BHZNN", false, "NN.STA..BHZ"},
        {"NN.sta..BHZ", "STA    BHZNN", false, "NN.STA..BHZ"},
        {"N.STA..BHZ", "STA    BHZN ", true, nullptr},
        {"N.STA..BHZ", "STA    BHZ N", false, " N.STA..BHZ"},
        {"NN.ABCDE.LL.CCC", "ABCDELLCCCNN", true, nullptr},
        {"NN. ST..BHZ", " ST    BHZNN", true, nullptr},
        // Padding other than blanks is part of the code.
        {"NN.STA..BHZ", std::string("STA\0\0  BHZNN", 12), false, nullptr},
        // A code that ends in a blank cannot be told from the header's padding: never its stream.
        {"NN.ST ..BHZ", "ST     BHZNN", false, "NN.ST..BHZ"},
        // Codes longer than their fields fit no header: not compared.
        {"NNN.STA..BHZ", "STA    BHZNN", true, nullptr},
        {"NN.STATION..BHZ", "OTHER  BHZNN", true, nullptr},
        {"NN.STA.LOC.BHZ", "STA    BHZNN", true, nullptr},
        {"NN.STA..BHZE", "XYZ    ABCDE", true, nullptr},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.streamID) + " / " + c.header);
        ASSERT_EQ(c.header.size(), 12u);
        std::string bytes = sound;
        bytes.replace(8, 12, c.header);
        MSEEDDataRecord record = readRecord(bytes);
        Testing::WriterCapture writers;
        Stream f;
        f.item.streamID = c.streamID;
        ASSERT_TRUE(f.item.splitStreamID());
        ChannelPipe channel;
        EXPECT_EQ(f.forwarding.mseed(f.route(), record),
                  c.moves ? Forwarding::Result::Forwarded : Forwarding::Result::ForwardedUntimed);
        EXPECT_EQ(channel.packets().size(), 1u) << "forwarded either way";
        if (c.names) {
            EXPECT_EQ(writers.text(), std::string(c.streamID) + ": record names " + c.names +
                                          "; forwarded, the stream's time not moved\n");
        } else if (!c.moves) {
            EXPECT_EQ(f.conditions.count(Condition::ForeignCodes, c.streamID), 1u);
        }
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
