// End-to-end tests of the channel_reader executable on streams made by the plugin channel writers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "seedlink/plugin.h"
#include "tests/support/channelpipe.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::binPath;
using Testing::ProcessResult;

std::string reference(const std::string &name) {
    return Testing::readFile(std::string(VARN_SOURCE_DIR) + "/tests/data/" + name);
}

/// The bytes that `write` puts on the plugin channel.
std::string channelBytes(const std::function<void()> &write) {
    // The pipe must exist before write() runs, because the send functions are given no descriptor.
    // Its bytes are collected only after write() has returned.
    Testing::ChannelPipe pipe;
    write();
    return pipe.bytes();
}

class ChannelReader : public ::testing::Test {
protected:
    Testing::TempDir dir;

    /// Runs channel_reader with the non-empty arguments on `input` as standard input.
    ProcessResult run(const std::string &input, const std::vector<std::string> &arguments = {}) {
        // Every call rewrites the same input file, so a test can run the reader several times on
        // different input.
        const std::string inputFile = dir.file("input.bin");
        EXPECT_TRUE(Testing::writeFile(inputFile, input));
        std::vector<std::string> command = {binPath("channel_reader")};
        // Dropping empty arguments lets the tables of cases use "" for "no option here".
        for (const std::string &argument : arguments)
            if (!argument.empty()) command.push_back(argument);
        return Testing::runProcess(command, inputFile, dir.path());
    }
};

// Day 1 of 2024 at midnight plus 500000 microseconds, which the reader prints as
// 2024-01-01T00:00:00.500000Z.
const PluginTime T1 = {2024, 1, 0, 0, 0, 500000};

// One packet of every kind, as tests/data/make_channel_packets.py builds them.
std::string referenceStream() {
    return reference("raw_with_time_3_samples.bin") + reference("raw_continued_no_time_2_samples.bin") +
           reference("raw_no_data_count_250.bin") + reference("flush_long_station_short_channel.bin") +
           reference("log_text_crlf.bin") + reference("mseed_record_station_only.bin") +
           reference("mseed2_channel_sequence.bin");
}

// The size field has a different meaning by type: samples for the raw packets, a bare count of 250
// without payload for RawNoData, bytes for LogText and MSEEDRecord. The log text has 9 bytes but
// shows 7 characters, since the plain format leaves out the closing CR and LF.
TEST_F(ChannelReader, PrintsOneLinePerPacket) {
    const ProcessResult result = run(referenceStream());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(
        result.output,
        "RawWithTime station=\"NN.STA\" channel=\"BHZ\" time=2024-01-01T00:00:00.500000Z correction=12 "
        "quality=80 size=3 samples=3: 1 -2 2147483647\n"
        "RawContinued station=\"NN.STA\" channel=\"BHZ\" time=- correction=0 quality=0 size=2 samples=2: 7 "
        "-7\n"
        "RawNoData station=\"NN.STA\" channel=\"BHZ\" time=- correction=3 quality=40 size=250\n"
        "Flush station=\"ABCDEFGHIJ\" channel=\"HH\" time=- correction=0 quality=0 size=0\n"
        "LogText station=\"NN.STA\" channel=\"\" time=2024-02-29T12:34:56.250000Z correction=0 quality=0 "
        "size=9 text=\"abcdefg\"\n"
        "MSEEDRecord station=\"NN.STA\" channel=\"\" time=- correction=0 quality=0 size=512 "
        "record=NN.STA.00.BHZ start=2024-01-01T00:00:00.500000Z samples=100\n"
        "MSEEDRecord station=\"NN.STA\" channel=\"BHZ\" time=- correction=0 quality=4711 size=512 "
        "record=NN.STA.00.BHZ start=2024-01-01T00:00:00.500000Z samples=100\n");
}

TEST_F(ChannelReader, JsonAndSummary) {
    const std::string stream = referenceStream();
    ProcessResult result = run(stream, {"--json"});
    EXPECT_EQ(result.status, 0);
    // Only the first line is compared whole; the log and record objects are then looked up by
    // their text.
    const std::string first = result.output.substr(0, result.output.find('\n'));
    EXPECT_EQ(
        first,
        "{\"type\":\"RawWithTime\",\"station\":\"NN.STA\",\"channel\":\"BHZ\",\"time\":\"2024-01-01T00:00:00."
        "500000Z\",\"timeCorrection\":12,\"timingQuality\":80,\"dataSize\":3,\"samples\":[1,-2,2147483647]}");
    // Unlike the plain format, JSON keeps the line end, escaped as \r\n, so the text accounts for
    // all 9 bytes of dataSize.
    EXPECT_NE(
        result.output.find("{\"type\":\"LogText\",\"station\":\"NN.STA\",\"channel\":\"\",\"time\":\"2024-02-"
                           "29T12:34:56.250000Z\",\"timeCorrection\":0,\"timingQuality\":0,\"dataSize\":9,"
                           "\"text\":\"abcdefg\\r\\n\"}\n"),
        std::string::npos)
        << result.output;
    EXPECT_NE(
        result.output.find(",\"record\":{\"network\":\"NN\",\"station\":\"STA\",\"location\":\"00\","
                           "\"channel\":\"BHZ\",\"start\":\"2024-01-01T00:00:00.500000Z\",\"samples\":100}}"),
        std::string::npos)
        << result.output;

    result = run(stream, {"--summary"});
    EXPECT_EQ(result.status, 0);
    // The packet lines come before the table, so the comparison starts at its heading. Rows are
    // ordered by station, then channel, and "-" stands for an empty channel. The BHZ row counts 4
    // packets and 3 + 2 = 5 samples from the two raw packets; the 100 samples inside the miniSEED
    // record are not added, only the record itself.
    const std::string table = result.output.substr(result.output.find("station      channel"));
    EXPECT_EQ(table,
              "station      channel         packets      samples    records\n"
              "ABCDEFGHIJ   HH                    1            0          0\n"
              "NN.STA       -                     2            0          1\n"
              "NN.STA       BHZ                   4            5          1\n");

    result = run(stream, {"--json", "--summary"});
    EXPECT_EQ(result.status, 0);
    // The newline in front shows that the summary is an object on a line of its own after the
    // packets. Here an empty channel stays "" instead of becoming "-".
    EXPECT_NE(result.output.find(
                  "\n{\"summary\":[{\"station\":\"ABCDEFGHIJ\",\"channel\":\"HH\",\"packets\":1,"
                  "\"samples\":0,\"records\":0},{\"station\":\"NN.STA\",\"channel\":\"\",\"packets\":2,"
                  "\"samples\":0,\"records\":1},{\"station\":\"NN.STA\",\"channel\":\"BHZ\","
                  "\"packets\":4,\"samples\":5,\"records\":1}]}\n"),
              std::string::npos)
        << result.output;
}

// What the writers produce at the edges, as the reader shows it.
TEST_F(ChannelReader, ShowsEdgesOfTheFormat) {
    // Being static, the array can be used by the lambdas without a capture. Seven samples are more
    // than the plain format shows: it stops after five and adds "...", while JSON lists all seven.
    static const int32_t seven[] = {1, 2, 3, 4, 5, 6, -7};
    std::string swapped = reference("mseed_record_nn_sta_00_bhz.mseed");
    // These are the 16-bit header fields for year, day of year, fraction of a second and number of
    // samples. With their bytes swapped the reader must work out the byte order itself, and still
    // print the same start time and 100 samples.
    for (size_t offset : {20, 22, 28, 30}) std::swap(swapped[offset], swapped[offset + 1]);  // little-endian
    // 2023 is no leap year and has no day 366, so the reader prints the raw fields as invalid(...)
    // rather than a made-up date.
    const PluginTime noDate = {2023, 366, 0, 0, 0, 0};
    const struct {
        std::function<void()> write;
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {[] { send_raw3("S", "C", nullptr, 0, 0, seven, 7); },
         {},
         "RawContinued station=\"S\" channel=\"C\" time=- correction=0 quality=0 size=7 samples=7: 1 2 3 4 5 "
         "..."},
        {[] { send_raw3("S", "C", nullptr, 0, 0, seven, 7); },
         {"--json"},
         "{\"type\":\"RawContinued\",\"station\":\"S\",\"channel\":\"C\",\"time\":null,\"timeCorrection\":0,"
         "\"timingQuality\":0,\"dataSize\":7,\"samples\":[1,2,3,4,5,6,-7]}"},
        {[] { send_flush3("A\"\\\x01\xe9", "C"); },
         {},
         "Flush station=\"A\\\"\\\\\\x01\\xe9\" channel=\"C\" time=- correction=0 quality=0 size=0"},
        {[] { send_flush3("A\"\\\x01\xe9", "C"); },
         {"--json"},
         "{\"type\":\"Flush\",\"station\":\"A\\\"\\\\\\u0001\\u00e9\",\"channel\":\"C\",\"time\":null,"
         "\"timeCorrection\":0,\"timingQuality\":0,\"dataSize\":0}"},
        {[&] { send_raw3("S", "C", &noDate, 0, 0, nullptr, 0); },
         {},
         "RawWithTime station=\"S\" channel=\"C\" time=invalid(2023,366,0,0,0,0) correction=0 quality=0 "
         "size=0 "
         "samples=0"},
        {[] { send_log3("S", &T1, "tab\there \"quoted\"\n"); },
         {},
         "LogText station=\"S\" channel=\"\" time=2024-01-01T00:00:00.500000Z correction=0 quality=0 size=19 "
         "text=\"tab\\x09here \\\"quoted\\\"\""},
        {[&] { send_mseed("S", swapped.data(), 512); },
         {},
         "MSEEDRecord station=\"S\" channel=\"\" time=- correction=0 quality=0 size=512 record=NN.STA.00.BHZ "
         "start=2024-01-01T00:00:00.500000Z samples=100"},
        {[] { send_mseed("S", std::string(512, '\0').data(), 512); },
         {},
         "MSEEDRecord station=\"S\" channel=\"\" time=- correction=0 quality=0 size=512 record=unreadable"},
        {[] { send_mseed("S", std::string(512, '\0').data(), 512); },
         {"--json"},
         "{\"type\":\"MSEEDRecord\",\"station\":\"S\",\"channel\":\"\",\"time\":null,\"timeCorrection\":0,"
         "\"timingQuality\":0,\"dataSize\":512,\"record\":null}"},
    };
    for (const auto &c : cases) {
        const ProcessResult result = run(channelBytes(c.write), c.arguments);
        // Status 0 is expected in every case, so an invalid time or an unreadable record is not an
        // error of the stream.
        EXPECT_EQ(result.status, 0) << c.line;
        EXPECT_EQ(result.output, c.line + "\n");
    }
}

TEST_F(ChannelReader, MalformedInputEndsWithStatus2AfterEarlierPackets) {
    // A 60-byte header and 3 samples of 4 bytes, which is why the errors below name byte 72, the
    // start of the second packet.
    const std::string good = reference("raw_with_time_3_samples.bin");  // 72 bytes
    const std::string firstLine =
        "RawWithTime station=\"NN.STA\" channel=\"BHZ\" time=2024-01-01T00:00:00.500000Z correction=12 "
        "quality=80 size=3 samples=3: 1 -2 2147483647\n";
    std::string unknown = reference("flush_long_station_short_channel.bin");
    // The type is a little-endian word, so setting its lowest byte is enough to change it from
    // Flush to 14.
    unknown[0] = 14;
    std::string oversized = reference("raw_no_data_count_250.bin");
    oversized[0] = RawWithTime;
    // The data size is in the last four header bytes, 56 to 59. 0x03e9 is 1001, one more than a
    // raw packet may hold. No payload follows, so the expected message also shows that the size is
    // checked before any payload is read.
    oversized[56] = char(0xe9), oversized[57] = 0x03;  // 1001 samples
    // In the second case 64 bytes of the packet are left: a full header and 4 of its 12 payload
    // bytes. The message names the packet's type there, while a cut header can only be reported as
    // a packet.
    const struct {
        std::string input;
        std::string error;
    } cases[] = {
        {good + good.substr(0, 40), "channel_reader: truncated packet at byte 72: 40 of 60 header bytes\n"},
        {good + good.substr(0, 64),
         "channel_reader: truncated RawWithTime packet at byte 72: 4 of 12 payload bytes\n"},
        {good + unknown, "channel_reader: unknown packet type 14 at byte 72\n"},
        {good + oversized, "channel_reader: impossible data size 1001 for a RawWithTime packet at byte 72\n"},
    };
    for (const auto &c : cases) {
        // Both modes must print the packet before the error; with --summary the table must still
        // follow and count that one packet with its 3 samples.
        for (const char *summary : {"", "--summary"}) {
            const ProcessResult result = run(c.input, {summary});
            EXPECT_EQ(result.status, 2) << c.error;
            EXPECT_EQ(result.errors, c.error);
            EXPECT_EQ(result.output.substr(0, firstLine.size()), firstLine) << c.error;
            if (*summary)
                EXPECT_NE(
                    result.output.find("NN.STA       BHZ                   1            3          0\n"),
                    std::string::npos)
                    << result.output;
            else
                EXPECT_EQ(result.output, firstLine);
        }
    }
}

TEST_F(ChannelReader, AppendsMiniSEEDRecordsToAFile) {
    const std::string out = dir.file("records.mseed"), record = reference("mseed_record_nn_sta_00_bhz.mseed");
    // The file starts with other content, so that truncating it instead of appending would show.
    ASSERT_TRUE(Testing::writeFile(out, "before"));
    const std::string stream = referenceStream();
    EXPECT_EQ(run(stream, {"--mseed-out", out}).status, 0);
    EXPECT_EQ(run(stream, {"--mseed-out=" + out}).status, 0);
    // The stream holds two miniSEED packets with the same record, and it is read twice, once for
    // each spelling of the option, which makes four copies.
    EXPECT_EQ(Testing::readFile(out), "before" + record + record + record + record);
}

TEST_F(ChannelReader, UsageAndOutputErrorsEndWithStatus1) {
    // The last case names a directory that does not exist, so opening the output file fails.
    const struct {
        std::vector<std::string> arguments;
        std::string firstError;
    } cases[] = {
        {{"--bogus"}, "channel_reader: unknown argument '--bogus'"},
        {{"--mseed-out"}, "channel_reader: --mseed-out needs a file name"},
        {{"--mseed-out="}, "channel_reader: --mseed-out needs a file name"},
        {{"--mseed-out", dir.file("missing/records.mseed")},
         "channel_reader: cannot open " + dir.file("missing/records.mseed") + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        const ProcessResult result = run(referenceStream(), c.arguments);
        EXPECT_EQ(result.status, 1) << c.firstError;
        // Only the first line of the error output is compared, so more text may follow it.
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), c.firstError);
        // The input is a valid stream, so empty output shows that the arguments are checked and
        // the file opened before any packet is printed.
        EXPECT_EQ(result.output, "");
    }
    const ProcessResult help = run("", {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(help.output.rfind("Usage: channel_reader [--json] [--summary] [--mseed-out FILE]\n", 0), 0u);
}

// Random bytes, alone or behind valid packets, and miniSEED packets of random bytes: the reader ends
// with status 0 or 2 and a message, never with a signal.
TEST_F(ChannelReader, ArbitraryInputNeverCrashes) {
    // The fixed seed gives the same numbers on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    const std::string stream = referenceStream();
    for (int round = 0; round < 24; ++round) {
        std::string noise(random() % 3000, '\0');
        for (char &b : noise) b = char(random());
        // Rounds divisible by 3 are pure noise. The others put the noise behind a valid stream cut
        // at a random byte, so it may begin inside a header or a payload; when the remainder is 2,
        // that input is then replaced.
        std::string input = round % 3 == 0 ? noise : stream.substr(0, random() % stream.size()) + noise;
        // The 512 added characters guarantee a full record even when the noise is short or empty;
        // only the first 512 bytes are sent.
        if (round % 3 == 2)
            input = channelBytes([&] { send_mseed("S", (noise + std::string(512, 'x')).data(), 512); });
        for (const char *mode : {"", "--json"}) {
            const ProcessResult result = run(input, {mode, "--summary"});
            if (round % 3 == 2) {  // a whole packet, whatever its record holds
                EXPECT_EQ(result.status, 0) << "round " << round << ": " << result.errors;
            } else {
                EXPECT_TRUE(result.status == 0 || result.status == 2)
                    << "round " << round << ": " << result.status;
            }
            if (result.status == 2) {
                EXPECT_EQ(result.errors.rfind("channel_reader: ", 0), 0u) << result.errors;
            }
        }
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
