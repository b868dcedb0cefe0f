// The packet loop against a scripted server: forwarding and the state it moves on, EOD, every path
// of its failure handling, reconnection after a lost connection, and signals while it waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "tests/support/casenames.h"
#include "tests/support/channelpipe.h"
#include "tests/support/fakesleep.h"
#include "tests/support/logcapture.h"
#include "tests/support/referencerecords.h"
#include "tests/support/scriptedapp.h"
#include "tests/support/sessionitem.h"
#include "tests/support/testdata.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::ChannelPipe;
using Testing::LogCapture;
using Testing::ScriptedApp;
using Testing::statusOK;

// Streams 1 (miniSEED), 2 (RAW INT32, 20 Hz) and 3 (a packet type the plugin does not read).
const std::string Announcements =
    Sim::packet(0, "REQUESTS\n" + Sim::announceLine(1, "NN.STA..BHZ", "SFREQ:20/1, FMT:MSEED") +
                       Sim::announceLine(2, "NN.STB..HHZ", "SFREQ:20/1, FMT:RAW/INT32") +
                       Sim::announceLine(3, "NN.STC..LHZ", "SFREQ:1/1, FMT:META") + "END\n");
const std::string EOD = Sim::responseLine("EOD");

// A record of NN.STA..BHZ that ends at 2024-01-01 00:00:05.000105.
std::string mseedPacket() {
    return Sim::packet(1, Testing::readTestData("mseed512_le_int32_b1001_q80_usec5.bin"));
}
const Time MSEEDEnd(2024, 1, 1, 0, 0, 5, 105);

std::string littleEndian(int64_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += char(uint64_t(value) >> (8 * i));
    return text;
}

// `count` samples first..first + count - 1 of NN.STB..HHZ from 2024-03-01 00:00:00.25, under
// request ID `id`.
const Time RawStart(2024, 3, 1, 0, 0, 0, 250000);
std::string rawPacket(int count = 10, int first = 1, uint16_t id = 2) {
    std::string payload = littleEndian(RawStart.seconds(), 8) + littleEndian(RawStart.microseconds(), 4);
    for (int i = first; i < first + count; ++i) payload += littleEndian(i, 4);
    return Sim::packet(id, payload);
}

// The session's first line at -vv: the request NN.*.*.* and the three streams announced.
const std::string Connected = "Connected to server.example:18002: 1 streams requested, 3 announced";

const std::vector<std::string> AllStreams = {"-I",      "server.example:18002", "-A", "NN.*.*.*",
                                             "--begin", "2024-01-01 00:00:00"};

TEST(PacketLoop, ForwardsEveryRecordMovesItsStreamOnAndEndsAtEOD) {
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success, {statusOK() + Announcements, Sim::packetHeader(0, 0),
                                               Sim::packetHeader(0, -1), mseedPacket(), rawPacket(), EOD});
    ChannelPipe channel;
    LogCapture log;
    EXPECT_TRUE(app.run());
    EXPECT_EQ(app.code(), 0);
    EXPECT_TRUE(app.exiting());

    const std::vector<ChannelPacket> packets = channel.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].header.packetType, MSEEDRecord);
    EXPECT_EQ(ChannelPacket::name(packets[0].header.station), "NN.STA");
    EXPECT_EQ(packets[1].header.packetType, RawWithTime);
    EXPECT_EQ(ChannelPacket::name(packets[1].header.station), "NN.STB");
    EXPECT_EQ(packets[1].sampleCount(), 10);

    const Time rawEnd = RawStart + TimeSpan(0.5);
    EXPECT_EQ(app.states, (std::map<std::string, Time>{{"NN.STA..BHZ", MSEEDEnd}, {"NN.STB..HHZ", rawEnd}}));
    EXPECT_EQ(app.sessionTable.findItem(1)->startTime, MSEEDEnd);
    EXPECT_EQ(app.sessionTable.findItem(2)->startTime, rawEnd);
    EXPECT_TRUE(log.has(LL_DEBUG, "read 512 data bytes")) << log.dump();
    EXPECT_TRUE(log.has(LL_DEBUG, "Got EOD")) << log.dump();
    EXPECT_EQ(log.texts(LL_WARNING), std::vector<std::string>{Connected}) << log.dump();
}

// Records share one byte buffer from packet to packet: each carries exactly its own bytes, whatever
// the sizes and kinds of those before it, read or failed.
TEST(PacketLoop, EveryRecordCarriesItsOwnBytesOnly) {
    Testing::WriterCapture writers;
    const std::string record = Testing::readTestData("mseed512_le_int32_b1001_q80_usec5.bin");
    const std::string failed = Sim::packet(2, littleEndian(RawStart.seconds(), 8) + std::string(4, '\0'));
    ScriptedApp app(AllStreams);
    app.server->queueConnect(
        Socket::Success,
        {statusOK() + Announcements + rawPacket(300, 1) + rawPacket(3, 1000) + mseedPacket() +
         rawPacket(2, 50) + failed + rawPacket(20000, 7) + rawPacket(1, -5) + mseedPacket() + EOD});
    ChannelPipe channel;
    writers.clear();
    EXPECT_TRUE(app.run());
    EXPECT_EQ(writers.text(), "Failed to read packet data from incoming packet NN.STB..HHZ\n");

    auto samples = [](int count, int first) {
        std::vector<int32_t> values;
        for (int i = first; i < first + count; ++i) values.push_back(i);
        return values;
    };
    const std::vector<ChannelPacket> packets = channel.packets();
    std::vector<std::vector<int32_t>> raw;
    std::vector<std::string> mseed;
    int continued = 0;
    for (const ChannelPacket &p : packets) {
        if (p.header.packetType == MSEEDRecord)
            mseed.emplace_back(reinterpret_cast<const char *>(p.payload), p.payloadSize);
        if (p.header.packetType == RawWithTime) raw.emplace_back();
        continued += p.header.packetType == RawContinued;
        if (p.header.packetType == RawWithTime || p.header.packetType == RawContinued)
            for (int i = 0; i < p.sampleCount(); ++i) raw.back().push_back(p.sample(i));
    }
    EXPECT_EQ(mseed, std::vector<std::string>({record, record}));
    ASSERT_EQ(raw.size(), 5u);
    EXPECT_EQ(raw[0], samples(300, 1));
    EXPECT_EQ(raw[1], samples(3, 1000));
    EXPECT_EQ(raw[2], samples(2, 50));
    EXPECT_EQ(raw[3], samples(20000, 7));
    EXPECT_EQ(raw[4], samples(1, -5));
    EXPECT_EQ(continued, 19) << "20000 samples go in packets of 1000";
}

TEST(PacketLoop, PacketsThatCannotBeReadAreSkippedAndTheNextOneIsFramedRight) {
    Testing::WriterCapture writers;
    const std::string time(12, '\0');
    const struct {
        std::string packet;
        std::string errors;
        std::vector<std::string> skipped;
    } cases[] = {
        {Sim::packet(2, std::string(8, '\0')), "Failed to extract raw response header NN.STB..HHZ\n", {}},
        // Without a size the payload has no end, so its time is not read from what follows.
        {Sim::packetHeader(2, -1), "Failed to extract raw response header NN.STB..HHZ\n", {}},
        {Sim::packet(2, time), "Failed to read packet data from incoming packet NN.STB..HHZ\n", {}},
        {Sim::packet(2, time + "abc"),
         "Failed to read packet data from incoming packet NN.STB..HHZ\n",
         {"No seemless reading, skipping 3 bytes"}},
        {Sim::packet(1, ""), "Failed to read packet data from incoming packet NN.STA..BHZ\n", {}},
        {Sim::packetHeader(1, -1), "Failed to read packet data from incoming packet NN.STA..BHZ\n", {}},
        {Sim::packet(3, std::string(100, 'x')),
         "Unsupported packet type NN.STC..LHZ\n",
         {"No seemless reading, skipping 100 bytes"}},
        {Sim::packet(3, std::string(1500, 'x')),
         "Unsupported packet type NN.STC..LHZ\n",
         {"No seemless reading, skipping 1500 bytes"}},
    };
    for (const auto &c : cases) {
        ScriptedApp app(AllStreams);
        app.server->queueConnect(Socket::Success, {statusOK() + Announcements + c.packet + EOD});
        ChannelPipe channel;
        LogCapture log;
        writers.clear();
        EXPECT_TRUE(app.run()) << c.errors;
        EXPECT_EQ(writers.text(), c.errors);
        EXPECT_EQ(log.texts(LL_WARNING, "No seemless"), c.skipped) << c.errors;
        EXPECT_TRUE(log.has(LL_DEBUG, "Got EOD")) << c.errors;
        EXPECT_EQ(channel.bytes(), "") << c.errors;
        EXPECT_TRUE(app.states.empty()) << c.errors;
        EXPECT_FALSE(app.sessionTable.findItem(1)->startTime.valid()) << c.errors;
        EXPECT_FALSE(app.sessionTable.findItem(2)->startTime.valid()) << c.errors;
    }
}

TEST(PacketLoop, AnUnknownRequestIDIsReportedOnceThenCounted) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success,
                             {statusOK() + Announcements + Sim::packet(9, std::string(512, 'x')) +
                              Sim::packet(9, std::string(512, 'y')) + mseedPacket() +
                              Sim::packet(9, std::string(100, 'z')) + EOD});
    ChannelPipe channel;
    LogCapture log;
    writers.clear();
    EXPECT_TRUE(app.run());
    EXPECT_EQ(writers.text(), "ignoring DATA[] ... 512\n");
    EXPECT_EQ(log.texts(LL_WARNING), (std::vector<std::string>{Connected, "Unknown data request ID 9"}))
        << log.dump();
    EXPECT_EQ(app.conditions.count(Condition::UnannouncedRequestID, "request ID 9"), 3u);
    EXPECT_EQ(channel.packets().size(), 1u);
    EXPECT_EQ(app.states.at("NN.STA..BHZ"), MSEEDEnd);
}

// A RAW record goes to the channel in pieces of at most 1000 samples as it is read, the first with
// its time; the stream moves on once all have gone, and not at all when the record breaks off.
TEST(PacketLoop, RawSamplesArePassedOnInPiecesAsTheyAreRead) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut off" : "whole");
        // 2500 samples and two bytes that make no sample.
        const std::string whole = Sim::packet(2, rawPacket(2500).substr(6) + "xy");
        const std::string sent = cut ? whole.substr(0, 6 + 12 + 1500 * 4) : whole + EOD;
        ScriptedApp app(AllStreams);
        app.server->queueConnect(Socket::Success, {statusOK() + Announcements + sent});
        if (cut) app.server->setOnExhausted([] { Application::Interrupt(SIGTERM); });
        ChannelPipe channel;
        LogCapture log;
        EXPECT_TRUE(app.run());
        std::vector<std::pair<int32_t, int>> pieces;  // packet type, samples
        std::vector<int32_t> values;
        for (const ChannelPacket &p : channel.packets()) {
            pieces.emplace_back(p.header.packetType, p.sampleCount());
            for (int i = 0; i < p.sampleCount(); ++i) values.push_back(p.sample(i));
        }
        if (cut) {
            EXPECT_EQ(pieces, (std::vector<std::pair<int32_t, int>>{{RawWithTime, 1000}}));
            EXPECT_EQ(app.states.count("NN.STB..HHZ"), 0u);
        } else {
            EXPECT_EQ(pieces, (std::vector<std::pair<int32_t, int>>{
                                  {RawWithTime, 1000}, {RawContinued, 1000}, {RawContinued, 500}}));
            EXPECT_EQ(app.states.at("NN.STB..HHZ"), RawStart + TimeSpan(125.0));
            EXPECT_EQ(log.texts(LL_WARNING, "No seemless"), std::vector<std::string>()) << log.dump();
        }
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], int32_t(i + 1)) << i;
    }
}

// A miniSEED payload longer than any record libmseed reads is skipped without being kept, said once,
// and the packets after it are read as usual.
TEST(PacketLoop, AMiniSEEDRecordLongerThanLibmseedReadsIsSkipped) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    const std::string huge = Sim::packet(1, std::string(1048577, 'x'));
    app.server->queueConnect(Socket::Success,
                             {statusOK() + Announcements + huge + huge + mseedPacket() + EOD});
    ChannelPipe channel;
    writers.clear();
    EXPECT_TRUE(app.run());
    EXPECT_EQ(writers.text(),
              "NN.STA..BHZ: miniSEED record of 1048577 bytes, longer than the 1048576 bytes libmseed reads, "
              "skipped\n");
    EXPECT_EQ(channel.packets().size(), 1u);
    EXPECT_EQ(app.states.at("NN.STA..BHZ"), MSEEDEnd);
}

// A stream that the server announced again under new request IDs without closing the old ones, then
// closed once: none of its IDs passes a record after the close.
TEST(PacketLoop, AClosedStreamIsClosedUnderEveryIDThatNamedIt) {
    const std::string again =
        Sim::packet(0, "REQUESTS\n" + Sim::announceLine(4, "NN.STB..HHZ", "SFREQ:20/1, FMT:RAW/INT32") +
                           Sim::announceLine(6, "NN.STB..HHZ", "SFREQ:20/1, FMT:RAW/INT32") + "END\n");
    const std::string closed = Sim::packet(0, "REQUESTS\nID:-6,SID:NN.STB..HHZ\nEND\n");
    ScriptedApp app(AllStreams);
    app.server->queueConnect(
        Socket::Success, {statusOK() + Announcements + again + rawPacket(10, 1, 2) + rawPacket(10, 11, 4) +
                          rawPacket(10, 21, 6) + closed + rawPacket(10, 31, 2) + rawPacket(10, 41, 4) +
                          rawPacket(10, 51, 6) + mseedPacket() + EOD});
    ChannelPipe channel;
    LogCapture log;
    EXPECT_TRUE(app.run());
    std::vector<int> firstSamples;
    for (const ChannelPacket &packet : channel.packets())
        if (packet.header.packetType == RawWithTime) firstSamples.push_back(packet.sample(0));
    EXPECT_EQ(firstSamples, (std::vector<int>{1, 11, 21}));
    for (int id : {2, 4, 6}) EXPECT_EQ(app.sessionTable.findItem(id), nullptr) << id;
    EXPECT_EQ(app.states.at("NN.STA..BHZ"), MSEEDEnd);
}

TEST(PacketLoop, AResponseLineThatCannotBeReadEndsThePluginWithCode1) {
    Testing::WriterCapture writers;
    for (const std::string &response : {Sim::responseLine(std::string(250, 'X'))}) {
        ScriptedApp app(AllStreams);
        app.server->queueConnect(Socket::Success, {statusOK() + response});
        writers.clear();
        EXPECT_TRUE(app.run());
        EXPECT_EQ(writers.text(), "Invalid response: line exceeds maximum of 200 characters\n");
        EXPECT_EQ(app.code(), 1);
        EXPECT_EQ(app.server->connects().size(), 1u);
    }
}

TEST(PacketLoop, AFailedHandshakeEndsTheLoopDisconnected) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success, {Sim::responseLine("ERROR: no such user")});
    writers.clear();
    EXPECT_FALSE(app.run());
    EXPECT_EQ(writers.text(), "Error in handshake, server responds: ERROR: no such user\n");
    EXPECT_FALSE(app.server->isValid());
}

TEST(PacketLoop, AnExitRequestedBeforeItStartsEndsItAtOnce) {
    ScriptedApp app(AllStreams);
    Application::Interrupt(SIGINT);
    EXPECT_TRUE(app.run());
    EXPECT_EQ(app.code(), 0);
    EXPECT_TRUE(app.server->connects().empty());
}

TEST(PacketLoop, ABrokenChannelEndsThePluginWithCode1AndLeavesTheStateAlone) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success,
                             {statusOK() + Announcements + mseedPacket() + mseedPacket() + EOD});
    close(PluginChannelFd);
    writers.clear();
    EXPECT_TRUE(app.run());
    EXPECT_EQ(writers.text(), "Link to SeedLink broken: -1: Bad file descriptor\n");
    EXPECT_EQ(app.code(), 1);
    EXPECT_TRUE(app.states.empty());
    EXPECT_FALSE(app.server->isValid());
}

TEST(PacketLoop, ASignalWhileWaitingForDataEndsTheLoop) {
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success, {statusOK() + Announcements + mseedPacket()});
    // The signal comes while the loop is blocked in a read; it closes the socket under it.
    app.server->setOnExhausted([] { Application::Interrupt(SIGTERM); });
    ChannelPipe channel;
    LogCapture log;
    EXPECT_TRUE(app.run());
    EXPECT_EQ(app.code(), 0);
    EXPECT_EQ(app.server->connects().size(), 1u);
    EXPECT_EQ(app.states.at("NN.STA..BHZ"), MSEEDEnd);
    EXPECT_EQ(log.texts(LL_INFO), std::vector<std::string>{"Connection closed by peer"});
}

TEST(PacketLoop, ASignalDuringTheWaitAfterALostConnectionEndsTheLoop) {
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success, {statusOK()});
    Testing::FakeSleep signalling([] { Application::Interrupt(SIGTERM); });
    EXPECT_TRUE(app.run());
    EXPECT_EQ(app.code(), 0);
    // Ended inside the 5-second wait, after its first step: no second connection.
    EXPECT_EQ(signalling.calls(), 1);
    EXPECT_EQ(app.server->connects().size(), 1u);
}

// A status request in the 5-second wait is answered after the step in which it came and shortens the
// wait by nothing; one while packets flow is answered after the packet, with what has passed.
TEST(PacketLoop, StatusRequestsAreAnsweredAfterTheirPacketOrWaitStepAndChangeNothing) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    // A session of the answer, the announcements and a record of two streams that then ends, and a
    // second one after the wait that ends with EOD.
    app.server->queueConnect(Socket::Success, {statusOK() + Announcements, mseedPacket(), rawPacket()});
    app.server->queueConnect(Socket::Success, {statusOK() + Announcements + mseedPacket() + EOD});
    ChannelPipe channel;
    int steps = 0;
    Testing::FakeSleep sleeps([&] {
        if (++steps == 3) raise(SIGUSR1);
    });
    raise(SIGUSR1);  // before the run: answered after the first packet, the announcements
    EXPECT_TRUE(app.run());
    EXPECT_EQ(app.code(), 0);
    EXPECT_EQ(sleeps.calls(), 10);
    EXPECT_EQ(app.server->connects().size(), 2u);
    // Latencies and rates follow the real clocks: L and R stand for them.
    std::vector<std::string> statusLines;
    for (const Testing::LogLine &line : writers.lines()) {
        if (line.text.rfind("status: ", 0) != 0) continue;
        const std::string latency =
            std::regex_replace(line.text, std::regex("latency -?[0-9.]+ s"), "latency L s");
        const std::string rate = std::regex_replace(latency, std::regex("[0-9.]+ records/s"), "R records/s");
        // The report's own line: its time, the uptime, the bytes so far and those in the channel.
        statusLines.push_back(std::regex_replace(
            rate, std::regex("at [^,]+, (.*), up [0-9]+ s, [0-9]+ bytes received, [0-9]+ bytes wait"),
            "at T, $1, up U s, B bytes received, W bytes wait"));
    }
    const std::string head =
        "status: at T, server server.example:18002, up U s, B bytes received, W bytes wait "
        "in the channel";
    EXPECT_EQ(statusLines,
              (std::vector<std::string>{
                  head,
                  "status: NN.STA..BHZ 0 records",
                  "status: NN.STB..HHZ 0 records",
                  "status: NN.STC..LHZ 0 records",
                  "status: connected, 0 reconnects, R records/s",
                  head,
                  "status: NN.STA..BHZ 1 records, last ends 2024-01-01T00:00:05.000105Z, latency L s",
                  "status: NN.STB..HHZ 1 records, last ends 2024-03-01T00:00:00.75Z, latency L s",
                  "status: NN.STC..LHZ 0 records",
                  "status: waiting to reconnect, 0 reconnects, R records/s",
              }));
}

TEST(PacketLoop, AConnectionThatEndsWhileSkippingGoesBackToTheSession) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success,
                             {statusOK() + Announcements + Sim::packetHeader(3, 100) + std::string(50, 'x')});
    // Nothing more comes; the exit keeps the loop from waiting to reconnect.
    app.server->setOnExhausted([&app] { app.exit(0); });
    LogCapture log;
    writers.clear();
    EXPECT_TRUE(app.run());
    EXPECT_EQ(writers.text(), "Unsupported packet type NN.STC..LHZ\nSeek: connection closed\n");
    EXPECT_EQ(log.texts(LL_WARNING),
              (std::vector<std::string>{Connected, "No seemless reading, skipping 100 bytes"}));
}

TEST(PacketLoop, ARejectedResponseLineReconnectsWithoutReadingTheOldConnectionAgain) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    // What the old connection had buffered after the rejected line must not pass for the new one's.
    app.server->queueConnect(Socket::Success, {statusOK() + Announcements + mseedPacket() +
                                               Sim::responseLine("STATUS FAILED") + EOD});
    app.server->queueConnect(Socket::Success, {statusOK() + EOD});
    ChannelPipe channel;
    writers.clear();
    EXPECT_TRUE(app.run());
    EXPECT_EQ(writers.text(), "Fatal error: invalid response: STATUS FAILED\nHeader: connection closed\n");
    EXPECT_EQ(app.code(), 0);
    EXPECT_EQ(app.server->connects().size(), 2u);
    const std::string &written = app.server->written();
    const std::string second = written.substr(written.rfind("BEGIN REQUEST"));
    EXPECT_EQ(second,
              "BEGIN REQUEST\nOUTOFORDER ON\n"
              "STREAM ADD NN.STA..BHZ\nTIME 2024,1,1,0,0,5:\n"
              "STREAM ADD NN.STB..HHZ\nTIME 2024,1,1,0,0,0:\n"
              "STREAM ADD NN.STC..LHZ\nTIME 2024,1,1,0,0,0:\n"
              "STREAM ADD NN.*.*.*\nTIME 2024,1,1,0,0,0:\nEND\n");
}

// A connection lost between packets, inside a header or inside a payload: after 5 seconds the loop
// connects again and requests each stream from the end of its last forwarded record.
class LostConnection : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(LostConnection, ResumesEveryStreamFromItsLastForwardedRecord) {
    Testing::WriterCapture writers;
    ScriptedApp app(AllStreams);
    app.server->queueConnect(Socket::Success,
                             {statusOK() + Announcements + mseedPacket() + GetParam().first});
    app.server->queueConnect(Socket::Success, {statusOK() + EOD});
    ChannelPipe channel;
    LogCapture log;
    writers.clear();
    EXPECT_TRUE(app.run());
    EXPECT_EQ(writers.text(), GetParam().second);
    EXPECT_EQ(app.code(), 0);
    EXPECT_EQ(log.texts(LL_INFO), std::vector<std::string>{"Connection closed by peer"});
    EXPECT_EQ(app.server->connects().size(), 2u);
    EXPECT_EQ(app.sleep.slept(), 5000000L);
    const std::string &written = app.server->written();
    EXPECT_NE(written.find("BEGIN REQUEST\nOUTOFORDER ON\nSTREAM ADD NN.STA..BHZ\nTIME 2024,1,1,0,0,5:\n",
                           written.rfind("BEGIN REQUEST")),
              std::string::npos)
        << written;
    EXPECT_EQ(channel.packets().size(), 1u);
    EXPECT_EQ(app.states.at("NN.STA..BHZ"), MSEEDEnd);
}

INSTANTIATE_TEST_SUITE_P(
    PacketLoop, LostConnection,
    testing::Values(
        std::make_pair(std::string(), std::string()),
        std::make_pair(mseedPacket().substr(0, 3), std::string()),
        std::make_pair(mseedPacket().substr(0, 206),
                       std::string("Failed to read packet data from incoming packet NN.STA..BHZ\n")),
        // Inside a response: a line that the connection cuts off is no line, neither EOD nor a broken one.
        std::make_pair(Sim::packetHeader(0, 5), std::string()),
        std::make_pair(EOD.substr(0, 8), std::string())),
    Testing::CaseNames({"BetweenPackets", "InsideAHeader", "InsideAPayload", "AfterAResponseHeader",
                        "InsideAResponseLine"}));

// A stream NN.STA..BHZ registered under request ID 7 in an application object, whose route the tests
// move on as the packet loop does after a forwarded record.
struct Advance {
    Advance() : app({"-A", "NN.STA..BHZ"}) {
        app.endTimeThreshold = TimeSpan(86400.0);
        SessionTableItem item = Testing::itemOf("NN.STA..BHZ");
        item.packetType = MSEED;
        app.sessionTable.registerItem(7, item);
    }
    void advance(const Time &end) { app.advanceState(*app.routes.find(7), end); }
    /// The journal's table as a write finds it, the route's state settled there.
    const StateTable &journal() {
        app.routes.settle();
        return app.states;
    }
    /// Where the next session resumes the stream from: the item's startTime once the session ended.
    Time resumePoint() {
        app.routes.clear();
        return app.sessionTable.findItem(7)->startTime;
    }
    Testing::AppProbe app;
};

MSEEDDataRecord recordOf(std::string bytes) {
    MSEEDDataRecord record;
    arraybuf buf(&bytes[0], bytes.size());
    EXPECT_EQ(record.get(buf, int(bytes.size()), Time(), Time(), -1), ReadComplete);
    return record;
}

TEST(AdvanceState, AForwardedRecordMovesItsStreamOnUnlessItHasNoEndTime) {
    Advance f;
    // A header that cannot be read leaves the record without times.
    f.advance(recordOf(Testing::readTestData("mseed512_le_bad_hour.bin")).endTime());
    EXPECT_TRUE(f.journal().empty());
    Advance g;
    g.advance(recordOf(Testing::readTestData("mseed512_le_bad_hour.bin")).endTime());
    EXPECT_FALSE(g.resumePoint().valid());

    f.advance(recordOf(Testing::readTestData("mseed512_le_int32_b1001_q80_usec5.bin")).endTime());
    const Time end(2024, 1, 1, 0, 0, 5, 105);
    ASSERT_EQ(f.journal().count("NN.STA..BHZ"), 1u);
    EXPECT_EQ(f.journal().at("NN.STA..BHZ"), end);
    EXPECT_EQ(f.resumePoint(), end);
}

// A clock glitch: a record stamped 2100 moves neither the journal nor the point a reconnect resumes
// from, which would ask for the stream from 2100 on and get nothing.
TEST(AdvanceState, ARecordBeyondTheFutureThresholdMovesNeitherJournalNorResumePoint) {
    Testing::WriterCapture writers;
    Advance f;
    const std::vector<Testing::DecodedRecord> records =
        Testing::readReference("libmseed_steim2_512_le_far_future.mseed");
    MSEEDDataRecord before = recordOf(records.at(5).bytes), glitch = recordOf(records.at(6).bytes);
    ASSERT_EQ(glitch.startTime(), Time(2100, 1, 1, 0, 0, 0, 0));
    f.advance(before.endTime());
    f.advance(glitch.endTime());
    EXPECT_EQ(f.journal().at("NN.STA..BHZ"), before.endTime());
    EXPECT_EQ(f.resumePoint(), before.endTime());
    EXPECT_NE(writers.text().find("NN.STA..BHZ: end time offset threshold reached"), std::string::npos)
        << writers.text();
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
