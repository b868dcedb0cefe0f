// Every reference record of libmseed's packer end to end: varn_sim replays the file, the plugin runs
// with its channel on a pipe, and every sample that reaches SeedLink is compared, value and time,
// with what libmseed decodes from the original record; records that pass as they are with their
// bytes; the journal with the end of the last record that went on. A stop in the middle of a stream and a
// restart from the journal lose nothing, nor does a lost connection after a record stamped far in the future.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "client/datetime.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/referencerecords.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::DecodedRecord;
using Testing::ExitTimeoutMs;
using Testing::PluginProcess;
using Testing::readFile;
using Testing::SimServer;
using Testing::TempDir;

// One sample as SeedLink got it, or as libmseed decodes it from the original.
struct Sample {
    int64_t time;  // microseconds since 1970
    double value;
    bool operator==(const Sample &o) const { return time == o.time && value == o.value; }
    bool operator<(const Sample &o) const { return time < o.time || (time == o.time && value < o.value); }
};

std::string describe(const Sample &s) {
    std::ostringstream text;
    text << Time(long(s.time / 1000000), long(s.time % 1000000)).iso() << " " << s.value;
    return text.str();
}

std::vector<Sample> samplesOf(const std::vector<DecodedRecord> &records) {
    std::vector<Sample> samples;
    for (const DecodedRecord &r : records)
        for (size_t i = 0; i < r.values.size(); ++i)
            samples.push_back({r.sampleTime(int64_t(i)), r.values[i]});
    return samples;
}

int64_t microseconds(const PluginTime &t) {
    const Time day = Time::FromYearDay(t.year, t.yday);
    return (int64_t(day.seconds()) + t.hour * 3600 + t.minute * 60 + t.second) * 1000000 + t.usec;
}

// The samples on the channel: miniSEED records decoded by libmseed, raw packets timed from their
// header at the stream's `rate` (a continued packet goes on where the one before it ended).
std::vector<Sample> delivered(const std::vector<ChannelPacket> &packets, double rate) {
    std::vector<Sample> samples;
    int64_t start = 0, index = 0;
    for (const ChannelPacket &packet : packets) {
        const PluginHeader &h = packet.header;
        if (h.packetType == MSEEDRecord) {
            const DecodedRecord record =
                Testing::decodeRecord(reinterpret_cast<const char *>(packet.payload), packet.payloadSize);
            for (size_t i = 0; i < record.values.size(); ++i)
                samples.push_back({record.sampleTime(int64_t(i)), record.values[i]});
            continue;
        }
        if (h.packetType == RawWithTime) {
            start = microseconds(h.time);
            index = 0;
        } else if (h.packetType != RawContinued) {
            ADD_FAILURE() << "a packet of type " << h.packetType << " on the channel";
            continue;
        }
        for (int i = 0; i < packet.sampleCount(); ++i, ++index)
            samples.push_back({start + (rate > 0 ? std::llround(double(index) * 1e6 / rate) : 0),
                               double(packet.sample(i))});
    }
    return samples;
}

// The records that pass on as they are, 512-byte ones of an unmarked stream and records without
// samples, reach the channel byte for byte and in their order among the other miniSEED packets.
testing::AssertionResult passedAsTheyAre(const std::vector<ChannelPacket> &packets,
                                         const std::vector<DecodedRecord> &records, bool marked) {
    std::vector<std::string> want;
    for (const DecodedRecord &r : records)
        if (r.bytes.size() == 512 && (!marked || r.values.empty())) want.push_back(r.bytes);
    size_t found = 0;
    for (const ChannelPacket &packet : packets)
        if (found < want.size() && packet.header.packetType == MSEEDRecord &&
            std::string(reinterpret_cast<const char *>(packet.payload), packet.payloadSize) == want[found])
            ++found;
    if (found == want.size()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "record " << found << " of " << want.size() << " to pass as it is is not on the channel";
}

// Equal sequences, or the first place where they part. A piece of a record at a rate whose period is
// no whole number of microseconds starts at its first sample's time rounded to the microsecond, and
// libmseed times the piece's samples from there: they may lie a microsecond off the original's.
testing::AssertionResult sameSamples(const std::vector<Sample> &got, const std::vector<Sample> &want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i].value != want[i].value || std::abs(got[i].time - want[i].time) > 1)
            return testing::AssertionFailure()
                   << "sample " << i << ": got " << describe(got[i]) << ", want " << describe(want[i]);
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " samples, want " << want.size();
    return testing::AssertionSuccess();
}

// Every wanted sample at least as often as wanted, and nothing else: samples may come twice after a
// stop, never not at all.
testing::AssertionResult covers(const std::vector<Sample> &got, const std::vector<Sample> &want) {
    std::map<Sample, long> counts;
    for (const Sample &s : want) ++counts[s];
    for (const Sample &s : got) {
        auto found = counts.find(s);
        if (found == counts.end()) return testing::AssertionFailure() << "foreign sample " << describe(s);
        --found->second;
    }
    for (const auto &c : counts)
        if (c.second > 0) return testing::AssertionFailure() << "missing sample " << describe(c.first);
    return testing::AssertionSuccess();
}

std::string path(const std::string &reference) {
    return std::string(VARN_SOURCE_DIR) + "/tests/data/" + reference;
}

std::string streamID(const DecodedRecord &r) {
    return r.network + "." + r.station + "." + r.location + "." + r.channel;
}

// The journal's time for `stream`; null when it has none.
Time journalTime(const std::string &journal, const std::string &stream) {
    std::istringstream lines(readFile(journal));
    std::string id, text;
    Time found;
    while (lines >> id >> text)
        if (id == stream) found = Time::FromString(text.c_str(), "%FT%T.%fZ");
    return found;
}

Time asTime(int64_t us) { return Time(long(us / 1000000), long(us % 1000000)); }

// The plugin's journal may hold back records whose bytes were still unread in the channel when it
// was written (its reader drains the channel while the plugin ends), never claim more: the journal
// must be the end of the last record, or of an earlier one within the pipe's 64 KiB of the end, and
// never the end of a record that lies beyond the future-time threshold.
testing::AssertionResult journalAtTheLastRecord(const Time &journal,
                                                const std::vector<DecodedRecord> &records) {
    const int64_t limit = (int64_t(Time::GMT().seconds()) + 86400) * 1000000;
    size_t behind = 0;
    for (size_t i = records.size(); i-- > 0;) {
        if (records[i].end() > limit) continue;
        if (journal == asTime(records[i].end())) return testing::AssertionSuccess();
        behind += records[i].bytes.size() + 60 * (records[i].bytes.size() / 512 + 1);
        if (behind > 65536) break;
    }
    return testing::AssertionFailure() << "journal at " << journal.iso() << ", last record ends at "
                                       << asTime(records.back().end()).iso();
}

// The plugin's command line for a replayed reference stream: all of its data from 2020 on, the
// journal in `dir`, and for a marked stream a stream file that unpacks every channel.
std::vector<std::string> pluginArguments(const SimServer &server, const TempDir &dir, bool marked) {
    std::vector<std::string> arguments = {
        "-vvvv", "-I", server.address(), "-j", dir.file("journal"), "--begin", "2020-01-01 00:00:00"};
    if (marked)
        arguments.insert(arguments.end(), {"-f", dir.write("streams", "XR.REF.*.* *.*\n")});
    else
        arguments.insert(arguments.end(), {"-A", "XR.REF.*.*"});
    return arguments;
}

struct Replay {
    std::string file;
    bool marked;
};

void PrintTo(const Replay &replay, std::ostream *out) {
    *out << replay.file << (replay.marked ? ", marked" : "");
}

std::string replayName(const testing::TestParamInfo<Replay> &info) {
    std::string name = info.param.file.substr(9, info.param.file.size() - 9 - 6);
    std::replace(name.begin(), name.end(), '.', '_');
    return name + (info.param.marked ? "_marked" : "");
}

std::vector<Replay> everyReplay() {
    std::vector<Replay> replays;
    for (const std::string &file : Testing::referenceFiles())
        for (bool marked : {false, true}) replays.push_back({file, marked});
    return replays;
}

class ReferenceReplay : public testing::TestWithParam<Replay> {};

TEST_P(ReferenceReplay, DeliversEverySampleAtItsTime) {
    const std::vector<DecodedRecord> records = Testing::readReference(GetParam().file);
    ASSERT_FALSE(records.empty());
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--replay", path(GetParam().file)}, dir.path())) << server.errors();
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(pluginArguments(server, dir, GetParam().marked), dir.path()));
    ASSERT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();

    const std::vector<ChannelPacket> packets = plugin.packets();
    EXPECT_TRUE(sameSamples(delivered(packets, records[0].rate), samplesOf(records)));
    EXPECT_TRUE(passedAsTheyAre(packets, records, GetParam().marked));
    const std::string errors = plugin.process.errors();
    EXPECT_EQ(errors.find("invalid record size"), std::string::npos) << errors;
    EXPECT_TRUE(journalAtTheLastRecord(journalTime(dir.file("journal"), streamID(records[0])), records))
        << readFile(dir.file("journal"));
}

INSTANTIATE_TEST_SUITE_P(EveryFile, ReferenceReplay, testing::ValuesIn(everyReplay()), replayName);

// The streams with the most records and pieces: SIGTERM after a random number of forwarded records,
// then a new run from the journal; the two runs together hold every sample.
std::vector<Replay> stoppedReplays() {
    std::vector<Replay> replays;
    for (const char *file :
         {"libmseed_steim2_mixed_512_4096_1024_le.mseed", "libmseed_steim2_4096_le_b1001_q80_usec.mseed",
          "libmseed_steim1_512_be_without_b1000.mseed", "libmseed_steim2_512_be_rate_1_per_day.mseed",
          "libmseed_float32_4096_be.mseed", "libmseed_steim2_512_le_far_future.mseed"})
        for (bool marked : {false, true}) replays.push_back({file, marked});
    return replays;
}

class StoppedReplay : public testing::TestWithParam<Replay> {};

size_t publishedRecords(const std::string &errors) {
    size_t count = 0;
    for (size_t at = 0; (at = errors.find(": published record, ", at)) != std::string::npos; ++at) ++count;
    return count;
}

TEST_P(StoppedReplay, LosesNothingWhenRestartedFromTheJournal) {
    const std::vector<DecodedRecord> records = Testing::readReference(GetParam().file);
    ASSERT_GE(records.size(), 3u);
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const size_t stopAfter = 1 + std::mt19937(seed)() % (records.size() - 2);
    TempDir dir;
    SimServer server;
    ASSERT_TRUE(server.start({"--replay", path(GetParam().file), "--pace", "100"}, dir.path()))
        << server.errors();

    PluginProcess first;
    ASSERT_TRUE(first.start(pluginArguments(server, dir, GetParam().marked), dir.path()));
    ASSERT_TRUE(Testing::eventually([&] { return publishedRecords(first.process.errors()) >= stopAfter; }))
        << first.process.errors();
    ASSERT_TRUE(first.process.signal(SIGTERM));
    ASSERT_EQ(first.process.wait(ExitTimeoutMs), 0) << first.process.errors();
    const std::vector<Sample> before = delivered(first.packets(), records[0].rate);
    const Time stoppedAt = journalTime(dir.file("journal"), streamID(records[0]));
    ASSERT_TRUE(stoppedAt.valid()) << readFile(dir.file("journal"));
    EXPECT_LT(stoppedAt, asTime(records.back().end())) << "the first run was stopped in the middle";

    PluginProcess second;
    ASSERT_TRUE(second.start(pluginArguments(server, dir, GetParam().marked), dir.path()));
    ASSERT_EQ(second.process.wait(ExitTimeoutMs), 0) << second.process.errors();
    std::vector<Sample> both = before;
    const std::vector<Sample> after = delivered(second.packets(), records[0].rate);
    EXPECT_FALSE(after.empty());
    both.insert(both.end(), after.begin(), after.end());
    EXPECT_TRUE(covers(both, samplesOf(records)));
    EXPECT_TRUE(journalAtTheLastRecord(journalTime(dir.file("journal"), streamID(records[0])), records))
        << readFile(dir.file("journal"));
}

std::string stoppedName(const testing::TestParamInfo<Replay> &info) { return replayName(info); }

INSTANTIATE_TEST_SUITE_P(MidStream, StoppedReplay, testing::ValuesIn(stoppedReplays()), stoppedName);

// The connection drops after the record stamped 2100: the plugin comes back asking for the stream
// from the end of the record before it, not from 2100, and gets the rest.
TEST(FarFutureRecord, ALostConnectionResumesFromTheLastRecordWithinTheThreshold) {
    const std::string file = "libmseed_steim2_512_le_far_future.mseed";
    const std::vector<DecodedRecord> records = Testing::readReference(file);
    ASSERT_EQ(records.size(), 13u);
    ASSERT_EQ(asTime(records[6].start), Time(2100, 1, 1, 0, 0, 0, 0));
    const size_t sessionStart =
        Sim::responseLine("STATUS OK").size() +
        Sim::packet(
            0, "REQUESTS\n" + Sim::announceLine(1, "XR.REF..HHZ", "SFREQ:20/1, UOM:M/S, FMT:MSEED") + "END\n")
            .size();
    const size_t cut = sessionStart + 7 * (6 + 512) + 100;
    TempDir dir;
    SimServer server;
    const std::string log = dir.file("requests");
    ASSERT_TRUE(server.start({"--replay", path(file), "--request-log", log, "--fault-connection", "1",
                              "--cut-after", std::to_string(cut)},
                             dir.path()))
        << server.errors();
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(pluginArguments(server, dir, false), dir.path()));
    ASSERT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();

    const std::string requests = readFile(log);
    const std::string resumed =
        "2 STREAM ADD XR.REF..HHZ\n2 TIME " + Testing::requestTime(asTime(records[5].end())) + ":\n";
    EXPECT_NE(requests.find(resumed), std::string::npos) << requests;
    EXPECT_EQ(requests.find("TIME 2100"), std::string::npos) << requests;
    EXPECT_TRUE(covers(delivered(plugin.packets(), 20), samplesOf(records)));
    EXPECT_TRUE(journalAtTheLastRecord(journalTime(dir.file("journal"), "XR.REF..HHZ"), records))
        << readFile(dir.file("journal"));
}

// Records whose header claims 65535 samples in 512 bytes: passed on as they arrived, said once for
// the stream, and the journal stays at the end of the last record that holds what it claims.
TEST(OverclaimingRecords, AreForwardedAsReceivedWithoutMovingTheJournal) {
    std::vector<DecodedRecord> records = Testing::readReference("libmseed_steim2_512_le.mseed");
    ASSERT_GE(records.size(), 3u);
    std::string file;
    for (size_t i = 0; i < 3; ++i) {
        std::string bytes = records[i].bytes;
        if (i > 0) bytes[30] = bytes[31] = char(0xff);
        file += bytes;
    }
    TempDir dir;
    const std::string replay = dir.write("overclaiming.mseed", file);
    SimServer server;
    ASSERT_TRUE(server.start({"--replay", replay}, dir.path())) << server.errors();
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start(pluginArguments(server, dir, false), dir.path()));
    ASSERT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();

    const std::vector<ChannelPacket> packets = plugin.packets();
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(std::string(reinterpret_cast<const char *>(packets[i].payload), packets[i].payloadSize) ==
                    file.substr(i * 512, 512))
            << "record " << i;
    const std::string stream = streamID(records[0]);
    const std::string warning = stream +
                                ": record header claims more samples than the record holds; forwarded as "
                                "received, the stream's time not moved";
    const std::string errors = plugin.process.errors();
    const size_t first = errors.find(warning);
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find(warning, first + 1), std::string::npos) << "once for the stream";
    EXPECT_EQ(journalTime(dir.file("journal"), stream), asTime(records[0].end()))
        << readFile(dir.file("journal"));
}

// Records whose header is rejected, one that is no miniSEED header at all and one whose blockettes
// begin inside the fixed header, both with garbage for their codes, after two sound records of the
// stream: in either mode they reach SeedLink as they came, the stream is named once and their count
// given at the exit, and the journal stays at the end of the last sound record.
TEST(RejectedHeaders, PassAsTheyCameWithoutMovingTheJournal) {
    const std::vector<DecodedRecord> records = Testing::readReference("libmseed_steim2_512_le.mseed");
    ASSERT_GE(records.size(), 4u);
    std::string notMiniSEED = records[2].bytes, offsetIntoHeader = records[3].bytes;
    for (int i = 8; i < 20; ++i) notMiniSEED[i] = offsetIntoHeader[i] = char(0xc0 + i);
    notMiniSEED[6] = 'X';
    offsetIntoHeader[46] = 20;
    offsetIntoHeader[47] = 0;
    // The sound records name the stream as it is announced, without a location code.
    std::string first = records[0].bytes, second = records[1].bytes;
    first.replace(13, 2, "  ");
    second.replace(13, 2, "  ");
    const std::vector<std::string> sent = {first, second, notMiniSEED, offsetIntoHeader};
    std::string session =
        Sim::responseLine("STATUS OK") +
        Sim::packet(0, "REQUESTS\n" + Sim::announceLine(1, "XR.REF..HHZ", "SFREQ:20/1, UOM:M/S, FMT:MSEED") +
                           "END\n");
    for (const std::string &record : sent) session += Sim::packet(1, record);
    session += Sim::responseLine("EOD");

    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        TempDir dir;
        Testing::LoopbackServer server;
        ASSERT_TRUE(server.start([&session](Testing::LoopbackPeer &peer) {
            peer.readBytes(1);
            peer.write(session);
            peer.readAll();
        }));
        std::vector<std::string> arguments = {"-vv", "-I", "127.0.0.1:" + std::to_string(server.port()), "-j",
                                              dir.file("journal")};
        if (marked)
            arguments.insert(arguments.end(), {"-f", dir.write("streams", "XR.REF..HHZ *.*\n")});
        else
            arguments.insert(arguments.end(), {"-A", "XR.REF..HHZ"});
        PluginProcess plugin;
        ASSERT_TRUE(plugin.start(arguments, dir.path()));
        ASSERT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();

        std::vector<std::string> asTheyCame;
        for (const ChannelPacket &packet : plugin.packets())
            if (packet.header.packetType == MSEEDRecord)
                asTheyCame.emplace_back(reinterpret_cast<const char *>(packet.payload), packet.payloadSize);
        const std::vector<std::string> want(sent.begin() + (marked ? 2 : 0), sent.end());
        EXPECT_TRUE(asTheyCame == want) << asTheyCame.size() << " records as they came";
        const std::string errors = plugin.process.errors();
        const std::string warning =
            "XR.REF..HHZ: record header rejected; forwarded as received, the stream's time not moved\n";
        const size_t first = errors.find(warning);
        EXPECT_NE(first, std::string::npos) << errors;
        EXPECT_EQ(errors.find(warning, first + 1), std::string::npos) << "once for the stream";
        EXPECT_NE(errors.find("XR.REF..HHZ: record header rejected: 2 times in all since "),
                  std::string::npos)
            << errors;
        EXPECT_EQ(journalTime(dir.file("journal"), "XR.REF..HHZ"), asTime(records[1].end()))
            << readFile(dir.file("journal"));
        server.stop();
    }
}

/// The session's opening as a server gives it: the request block's answer and the announcement of
/// request ID 1 as `stream`, a 20 Hz miniSEED stream.
std::string sessionOpening(const std::string &stream) {
    return Sim::responseLine("STATUS OK") +
           Sim::packet(
               0, "REQUESTS\n" + Sim::announceLine(1, stream, "SFREQ:20/1, UOM:M/S, FMT:MSEED") + "END\n");
}

/// The end times of the miniSEED records among `packets`, as libmseed decodes them.
std::vector<Time> recordEnds(const std::vector<ChannelPacket> &packets) {
    std::vector<Time> ends;
    for (const ChannelPacket &packet : packets)
        ends.push_back(asTime(
            Testing::decodeRecord(reinterpret_cast<const char *>(packet.payload), size_t(packet.payloadSize))
                .end()));
    return ends;
}

/// How often `text` holds `part`.
size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Two records of a live stream, then two stamped in the year 2000 (a datalogger back at its default
// date), and the connection drops: all four are passed on, the first of the two old ones is said,
// and neither the journal nor the request after the reconnection goes back to 2000.
TEST(FarBehindRecords, AreForwardedWithoutMovingTheJournalOrTheResumePoint) {
    const std::vector<DecodedRecord> records = Testing::readReference("libmseed_steim2_512_le.mseed");
    ASSERT_GE(records.size(), 2u);
    const std::string stream = streamID(records[0]);
    std::string old = records[1].bytes;
    old[20] = char(2000 & 0xff), old[21] = char(2000 >> 8);  // the year, little-endian
    ASSERT_EQ(Testing::decodeRecord(old.data(), old.size()).start / 1000000 / 86400 / 365, 30);
    std::string secondBlock;
    std::mutex received;
    int connection = 0;
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([&](Testing::LoopbackPeer &peer) {
        if (++connection == 1) {
            peer.write(sessionOpening(stream) + Sim::packet(1, records[0].bytes) +
                       Sim::packet(1, records[1].bytes) + Sim::packet(1, old) + Sim::packet(1, old));
            return;
        }
        peer.write(sessionOpening(stream) + Sim::responseLine("EOD"));
        const std::string text = peer.readAll();
        std::lock_guard<std::mutex> lock(received);
        secondBlock = text;
    }));
    TempDir dir;
    const std::string journal = dir.file("journal");
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start({"-I", "127.0.0.1:" + std::to_string(server.port()), "-A", stream, "-j", journal,
                              "--begin", "2020-01-01 00:00:00"},
                             dir.path()));
    ASSERT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();
    ASSERT_TRUE(server.waitFinished(2));

    const Time end = asTime(records[1].end());
    const std::vector<Time> forwarded = recordEnds(plugin.packets());
    ASSERT_EQ(forwarded.size(), 4u);
    EXPECT_EQ(forwarded[1], end);
    const std::string warning = stream + ": record ends at " + forwarded[2].iso() +
                                ", more than a day before the stream's time " + end.iso() +
                                "; forwarded, the stream's time not moved";
    EXPECT_EQ(occurrences(plugin.process.errors(), warning), 1u) << plugin.process.errors();
    EXPECT_EQ(journalTime(journal, stream), end) << readFile(journal);
    std::lock_guard<std::mutex> lock(received);
    EXPECT_NE(secondBlock.find("STREAM ADD " + stream + "\nTIME " + Testing::requestTime(end) + ":"),
              std::string::npos)
        << secondBlock;
}

// A record whose own codes name XX.EVIL..HHZ on the stream announced as another: passed on as
// received, said once for the stream, and the stream's journal time stays at its own last record.
TEST(ForeignRecords, AreForwardedWithoutMovingTheJournal) {
    const std::vector<DecodedRecord> records = Testing::readReference("libmseed_steim2_512_le.mseed");
    ASSERT_GE(records.size(), 3u);
    const std::string stream = streamID(records[0]);
    std::string session = sessionOpening(stream) + Sim::packet(1, records[0].bytes);
    for (size_t i = 1; i < 3; ++i) {
        std::string evil = records[i].bytes;
        evil.replace(8, 12, "EVIL   HHZXX");  // station, location, channel, network
        session += Sim::packet(1, evil);
    }
    session += Sim::responseLine("EOD");
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([&](Testing::LoopbackPeer &peer) {
        peer.write(session);
        peer.readAll();
    }));
    TempDir dir;
    const std::string journal = dir.file("journal");
    PluginProcess plugin;
    ASSERT_TRUE(plugin.start({"-I", "127.0.0.1:" + std::to_string(server.port()), "-A", stream, "-j", journal,
                              "--begin", "2020-01-01 00:00:00"},
                             dir.path()));
    ASSERT_EQ(plugin.process.wait(ExitTimeoutMs), 0) << plugin.process.errors();

    EXPECT_EQ(plugin.packets().size(), 3u);
    EXPECT_EQ(occurrences(plugin.process.errors(),
                          stream + ": record names XX.EVIL..HHZ; forwarded, the stream's time not moved"),
              1u)
        << plugin.process.errors();
    EXPECT_EQ(journalTime(journal, stream), asTime(records[0].end())) << readFile(journal);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
