// End-to-end tests of the throughput benchmark's programs: the relay against varn_sim, run by the
// drain, whose report must count exactly what the channel carried.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/channelpipe.h"
#include "tests/support/process.h"
#include "tests/support/referencerecords.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::SimServer;
using Testing::TempDir;

// Looking up an absent name with operator[] yields an empty string, so a pair the drain did not
// print fails its comparison instead of going unnoticed.
typedef std::map<std::string, std::string> Report;

// The drain's name=value pairs.
Report parseReport(const std::string &line) {
    Report report;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        // Only the first '=' splits, so a value may itself contain one. Words without '=' are
        // skipped, and a repeated name keeps its last value.
        size_t equals = word.find('=');
        if (equals != std::string::npos) report[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return report;
}

class BenchToolsTest : public ::testing::Test {
protected:
    // The drain's report on `command`; the drain itself must succeed.
    Report drain(const std::vector<std::string> &command) {
        std::vector<std::string> arguments = {Testing::binPath("drain"), "--"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        Testing::ProcessResult result = Testing::runProcess(arguments, "", dir.path());
        // This is the drain's own exit status, not the command's: for a command that exits with 3,
        // the drain still ends with 0 and reports status=3. EXPECT is used because ASSERT cannot
        // return from a function that yields a value.
        EXPECT_EQ(result.status, 0) << result.errors;
        return parseReport(result.output);
    }

    Report relay(const std::string &format) {
        // The port is known only once the simulator runs, so startSim() must come before this
        // call.
        return drain({Testing::binPath("relay"), "--port", std::to_string(sim.port()), "--stream", "XX.*.*.*",
                      "--begin", "2024-01-01 00:00:00", "--format", format});
    }

    // Two streams of three records each give the 6 records that the tests count on. ASSERT_TRUE
    // needs a void function, and its failure leaves only this function, not the calling test.
    void startSim(const std::vector<std::string> &extra) {
        std::vector<std::string> arguments = {"--flood", "--streams",          "2", "--records", "3",
                                              "--begin", "2024-01-01 00:00:00"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim.start(arguments, dir.path())) << sim.errors();
    }

    TempDir dir;
    SimServer sim;
};

TEST_F(BenchToolsTest, RelayPassesEveryMiniSEEDRecordWithItsHeader) {
    startSim({});
    Report report = relay("mseed");
    EXPECT_EQ(report["status"], "0");
    EXPECT_EQ(report["valid"], "1");
    EXPECT_EQ(report["records"], "6");
    EXPECT_EQ(report["packets"], "6");
    // Each packet is a 60-byte header and a 512-byte record, so the total is 6 * 572 = 3432 bytes.
    EXPECT_EQ(report["bytes"], std::to_string(6 * (60 + 512)));
}

TEST_F(BenchToolsTest, RelayWritesAsManySampleBytesAsAnUnpackedRecordHolds) {
    startSim({});
    Report report = relay("unpacked");
    EXPECT_EQ(report["status"], "0");
    EXPECT_EQ(report["valid"], "1");
    EXPECT_EQ(report["records"], "6");
    // Taking off six 60-byte headers leaves the payload, at 4 bytes a sample. A report of 2760
    // bytes would give (2760 - 360) / 4 = 600 samples, which just fails the check below.
    long samples = (std::stol(report["bytes"]) - 6 * 60) / 4;
    EXPECT_GT(samples, 6 * 100) << "a STEIM2 record of these samples holds hundreds of them";
}

// The unpacked path decodes, so that the yardstick does the work the plugin must do: its samples are
// those that libmseed decodes from the records the relay passes as they are.
TEST_F(BenchToolsTest, RelayDecodesEveryUnpackedRecordAsLibmseedDoes) {
    const std::vector<std::vector<std::string>> sims = {{},
                                                        {"--big-endian"},
                                                        {"--streams-format", "MSEED/STEIM1/512"},
                                                        {"--streams-format", "MSEED/INT32/512"}};
    for (const std::vector<std::string> &extra : sims) {
        // The default case has no extra arguments, and back() on an empty vector is undefined,
        // hence the separate label.
        SCOPED_TRACE(extra.empty() ? "Steim-2" : extra.back());
        startSim(extra);
        // Each call runs its own relay into a fresh pipe. The two results are compared index by
        // index, so both runs must deliver the same records in the same order.
        auto channel = [this](const std::string &format) {
            Testing::ChannelPipe pipe{Testing::ChannelPipe::ForChild()};
            const Testing::ProcessResult result = Testing::runProcess(
                {Testing::binPath("relay"), "--port", std::to_string(sim.port()), "--stream", "XX.*.*.*",
                 "--begin", "2024-01-01 00:00:00", "--format", format},
                "", dir.path(), pipe.writeEnd());
            EXPECT_EQ(result.status, 0) << result.errors;
            return pipe.packets();
        };
        const std::vector<ChannelPacket> records = channel("mseed");
        const std::vector<ChannelPacket> unpacked = channel("unpacked");
        ASSERT_EQ(records.size(), 6u);
        ASSERT_EQ(unpacked.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const Testing::DecodedRecord decoded = Testing::decodeRecord(
                reinterpret_cast<const char *>(records[i].payload), records[i].payloadSize);
            ASSERT_EQ(unpacked[i].header.packetType, RawWithTime);
            // Equal counts are asserted first because the loop below indexes the decoded values by
            // the packet's own sample count.
            ASSERT_EQ(size_t(unpacked[i].sampleCount()), decoded.values.size());
            for (int k = 0; k < unpacked[i].sampleCount(); ++k)
                ASSERT_EQ(unpacked[i].sample(k), int32_t(decoded.values[size_t(k)])) << "record " << i;
        }
        // The fixture holds a single simulator, so this run ends before the next round starts it
        // with another format.
        sim.stop();
    }
}

TEST_F(BenchToolsTest, RelayPassesRawSamplesWithoutTheirTimePrefix) {
    startSim({"--streams-format", "RAW/INT32/100"});
    Report report = relay("raw");
    EXPECT_EQ(report["status"], "0");
    EXPECT_EQ(report["valid"], "1");
    EXPECT_EQ(report["records"], "6");
    // A packet is 60 header bytes plus 100 samples of 4 bytes, 460 in all and 2760 for six. A time
    // prefix left in the payload would raise the total.
    EXPECT_EQ(report["bytes"], std::to_string(6 * (60 + 100 * 4)));
}

TEST_F(BenchToolsTest, RelayFailsWhenTheRequestIsRefused) {
    startSim({"--answer", "ERROR: busy"});
    Report report = relay("mseed");
    EXPECT_EQ(report["status"], "1");
    EXPECT_EQ(report["records"], "0");
}

TEST_F(BenchToolsTest, DrainReportsTheCommandsStatusAndRejectsWhatIsNoChannel) {
    // The command writes nothing to the channel: an empty channel counts as valid, whatever status
    // the command ends with.
    Report clean = drain({"/bin/bash", "-c", "exit 3"});
    EXPECT_EQ(clean["status"], "3");
    EXPECT_EQ(clean["valid"], "1");
    EXPECT_EQ(clean["bytes"], "0");

    // The format prints 64 '0' characters, byte 0x30, to descriptor 63, where the drain listens.
    // The bytes are counted although they form no packet.
    Report garbage = drain({"/bin/bash", "-c", "printf '%064d' 0 >&63"});
    EXPECT_EQ(garbage["valid"], "0") << "packet type 0x30303030 is none of the channel's";
    EXPECT_EQ(garbage["bytes"], "64");

    // A Flush header (type 11) cut after 30 of its 60 bytes.
    Report truncated = drain({"/bin/bash", "-c", "printf '\\013\\0\\0\\0%026d' 0 >&63"});
    EXPECT_EQ(truncated["valid"], "0");
    EXPECT_EQ(truncated["packets"], "0");
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
