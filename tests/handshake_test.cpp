// The session handshake against a scripted server: the request block, the judging of the answer,
// the retries after a failed connect or a broken answer, and the streams carried over a reconnect.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/casenames.h"
#include "tests/support/logcapture.h"
#include "tests/support/scriptedapp.h"
#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogCapture;
using Testing::ScriptedApp;
using Testing::statusOK;

const std::vector<std::string> OneStream = {"-I", "server.example:18002", "-A", "NN.STA..BHZ"};

TEST(RequestBlock, FollowsTheCommandLine) {
    const struct {
        std::vector<std::string> args;
        std::string block;
    } cases[] = {
        {{"-A", "NN.STA..BHZ", "--begin", "2024-03-07 00:05:09"},
         "BEGIN REQUEST\nOUTOFORDER ON\nSTREAM ADD NN.STA..BHZ\nTIME 2024,3,7,0,5,9:\nEND\n"},
        {{"-I", "varn://op:Secr3t@h", "--archive", "--in-order", "-A", "NN.STA..BHZ", "-A", "NN.*.*.HH?",
          "--begin", "2024-03-07 00:00:00", "--end", "2024-03-08 00:00:00"},
         "AUTH op Secr3t\nBEGIN REQUEST\nREALTIME OFF\nOUTOFORDER OFF\n"
         "STREAM ADD NN.*.*.HH?\nTIME 2024,3,7,0,0,0:2024,3,8,0,0,0\n"
         "STREAM ADD NN.STA..BHZ\nTIME 2024,3,7,0,0,0:2024,3,8,0,0,0\nEND\n"},
        // AUTH needs both parts.
        {{"-I", "op:@h", "-A", "A.B.C.D", "--begin", "2024-12-31 23:59:59"},
         "BEGIN REQUEST\nOUTOFORDER ON\nSTREAM ADD A.B.C.D\nTIME 2024,12,31,23,59,59:\nEND\n"},
        {{"-I", ":Secr3t@h", "-A", "A.B.C.D", "--begin", "2024-01-01 00:00:00"},
         "BEGIN REQUEST\nOUTOFORDER ON\nSTREAM ADD A.B.C.D\nTIME 2024,1,1,0,0,0:\nEND\n"},
    };
    for (const auto &c : cases) {
        ScriptedApp app(c.args);
        app.server->queueConnect(Socket::Success, {statusOK()});
        LogCapture log;
        EXPECT_TRUE(app.handshake()) << testing::PrintToString(c.args);
        EXPECT_EQ(app.server->written(), c.block) << testing::PrintToString(c.args);
        EXPECT_EQ(log.dump().find("Secr3t"), std::string::npos) << log.dump();
    }
}

TEST(RequestBlock, ResumedStreamsComeFirstWithTheirTimesInWholeSeconds) {
    ScriptedApp app({"-A", "NN.*.*.BHZ", "--begin", "2024-03-07 00:00:00"});
    app.addRequest("NN", "STA", "", "BHZ", Time(2024, 3, 7, 0, 5, 9, 750000), Time::Null, {}, true);
    // The epoch itself is the null time: no start at all.
    app.addRequest("NN", "STB", "", "BHZ", Time(0, 0), Time(2024, 3, 8, 0, 0, 0, 999999), {}, false);
    app.server->queueConnect(Socket::Success, {statusOK()});
    LogCapture log;
    ASSERT_TRUE(app.handshake());
    const std::string resumed = "STREAM ADD NN.STA..BHZ\nTIME 2024,3,7,0,5,9:\n";
    const std::string wildcard = "STREAM ADD NN.*.*.BHZ\nTIME 2024,3,7,0,0,0:\n";
    const std::string open = "STREAM ADD NN.STB..BHZ\nTIME :2024,3,8,0,0,0\n";
    EXPECT_EQ(app.server->written(), "BEGIN REQUEST\nOUTOFORDER ON\n" + resumed + wildcard + open + "END\n");
    const std::vector<Testing::LogLine> expected = {
        {LL_DEBUG, resumed}, {LL_DEBUG, wildcard}, {LL_DEBUG, open}, {LL_DEBUG, "Handshaking complete"}};
    EXPECT_EQ(log.lines(), expected) << log.dump();
}

TEST(HandshakeAnswer, IsJudgedByItsFirstLine) {
    Testing::WriterCapture writers;
    const std::string longest = "STATUS OK" + std::string(190, '.');  // 199 characters
    const struct {
        std::string answer;
        bool opened;
        std::string errors;
    } cases[] = {
        {Sim::responseLine("STATUS OK"), true, ""},
        {Sim::responseLine("status ok"), true, ""},
        {Sim::responseLine("STATUS OKAY"), true, ""},
        {Sim::packet(0, "STATUS OK"), true, ""},
        {Sim::packet(0, "STATUS OK\nREQUESTS\n" + std::string(2000, 'x') + "\n"), true, ""},
        {Sim::responseLine(longest), true, ""},
        {Sim::responseLine(longest + "."), false,
         "Invalid response: line exceeds maximum of 200 characters\n"},
        {Sim::packet(0, ""), false, "Invalid response: line exceeds maximum of 200 characters\n"},
        {Sim::responseLine("ERROR: access denied"), false,
         "Error in handshake, server responds: ERROR: access denied\n"},
        {Sim::responseLine("error: busy"), false, "Error in handshake, server responds: error: busy\n"},
        {Sim::responseLine("STATUS FAILED"), false, "Error in handshake, invalid response: STATUS FAILED\n"},
        {Sim::packet(7, "STATUS OK\n"), false, "Invalid handshake response, expected ID 0 but got 7\n"},
        {Sim::packet(65535, "STATUS OK\n"), false,
         "Invalid handshake response, expected ID 0 but got 65535\n"},
    };
    const std::string next = Sim::packet(5, "abc");
    for (const auto &c : cases) {
        ScriptedApp app(OneStream);
        // Served in small pieces, so that lines and skips cross the buffer's refills.
        const std::string bytes = c.answer + next;
        std::vector<Testing::ScriptedSocket::Chunk> chunks;
        for (size_t i = 0; i < bytes.size(); i += 100) chunks.push_back(bytes.substr(i, 100));
        app.server->queueConnect(Socket::Success, chunks);
        writers.clear();
        EXPECT_EQ(app.handshake(), c.opened) << c.answer;
        EXPECT_EQ(writers.text(), c.errors) << c.answer;
        EXPECT_EQ(app.server->connects().size(), 1u) << c.answer;
        if (!c.opened) continue;
        // The whole answer was taken, and nothing after it.
        char header[6];
        app.socketBuf.setReadLimit(-1);
        EXPECT_EQ(app.socketBuf.sgetn(header, 6), 6);
        EXPECT_EQ(std::string(header, 6), Sim::packetHeader(5, 3)) << c.answer;
    }
}

TEST(Handshake, DoesNothingWhileConnected) {
    ScriptedApp app(OneStream);
    app.server->connect("server.example", 18002);
    EXPECT_TRUE(app.handshake());
    EXPECT_EQ(app.server->written(), "");
    EXPECT_EQ(app.server->connects().size(), 1u);
}

TEST(Handshake, GivesUpAtOnceWhenAnExitIsRequested) {
    ScriptedApp app(OneStream);
    app.exit(0);
    EXPECT_FALSE(app.handshake());
    EXPECT_TRUE(app.server->connects().empty());
}

TEST(Handshake, RetriesAFailedConnectEvery5SecondsSayingItsReasonOnceAndAgainWhenItChanges) {
    ScriptedApp app(OneStream);
    app.server->queueConnect(Socket::ConnectError);
    app.server->queueConnect(Socket::ConnectError);
    app.server->queueConnect(Socket::AddrInfoError);
    app.server->queueConnect(Socket::Success, {statusOK()});
    LogCapture log;
    EXPECT_TRUE(app.handshake());
    EXPECT_EQ(app.server->connects(), std::vector<std::string>(4, "server.example:18002"));
    const std::string unable = "Unable to connect to server.example:18002, trying again every 5 seconds: ";
    const std::vector<std::string> got = log.texts(LL_WARNING);
    ASSERT_EQ(got.size(), 3u) << log.dump();
    EXPECT_EQ(got[0], unable + "connect error");
    // The repeat is counted and said when the reason changes.
    EXPECT_EQ(got[1].rfind("server.example:18002: unable to connect: 1 more time since ", 0), 0u) << got[1];
    EXPECT_EQ(got[2], unable + "address info error");
    EXPECT_EQ(app.conditions.count(Condition::ConnectFailed, "server.example:18002"), 3u);
    EXPECT_EQ(app.server->written().find("BEGIN REQUEST"), 0u);
    // Three failed connects, each followed by a 5-second wait in steps of 500 ms.
    EXPECT_EQ(app.sleep.calls(), 30);
    EXPECT_EQ(app.sleep.slept(), 15000000L);
}

TEST(Handshake, ASignalWhileWaitingToConnectEndsIt) {
    ScriptedApp app(OneStream);
    for (int i = 0; i < 5; ++i) app.server->queueConnect(Socket::ConnectError);
    Testing::FakeSleep signalling([] { Application::Interrupt(SIGTERM); });
    EXPECT_FALSE(app.handshake());
    // Ended inside the first 5-second wait, after its first step: no second attempt.
    EXPECT_EQ(signalling.calls(), 1);
    EXPECT_EQ(app.server->connects().size(), 1u);
    EXPECT_EQ(app.server->written(), "");
}

// A broken answer is no refusal: the handshake disconnects, waits 5 seconds and starts again.
class BrokenAnswer : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(BrokenAnswer, LeadsToANewConnection) {
    Testing::WriterCapture writers;
    ScriptedApp app(OneStream);
    app.server->queueConnect(Socket::Success, {GetParam().first});
    app.server->queueConnect(Socket::Success, {statusOK()});
    writers.clear();
    EXPECT_TRUE(app.handshake());
    EXPECT_EQ(writers.text(), GetParam().second);
    EXPECT_EQ(app.server->connects().size(), 2u);
    EXPECT_EQ(app.sleep.slept(), 5000000L);
    const std::string &written = app.server->written();
    EXPECT_EQ(written.substr(0, written.size() / 2), written.substr(written.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, BrokenAnswer,
    testing::Values(
        std::make_pair(std::string("\0\0\x0a\0", 4),
                       "Unable to finish handshake, closing connection and connect again\n"),
        std::make_pair(Sim::packetHeader(0, -1) + "STATUS OK\n", "Seek: connection closed by peer\n"),
        std::make_pair(Sim::packetHeader(0, 100) + "STATUS OK\n", "Seek: connection closed by peer\n"),
        // The connection ends inside the answer: after its header, and inside its line.
        std::make_pair(statusOK().substr(0, 6),
                       "Unable to finish handshake, closing connection and connect again\n"),
        std::make_pair(statusOK().substr(0, 10),
                       "Unable to finish handshake, closing connection and connect again\n")),
    Testing::CaseNames({"HeaderCutShort", "NegativeSize", "SizePastTheLine", "EndAfterTheHeader",
                        "EndInsideTheLine"}));

// A server that goes silent before its answer is complete holds the handshake for a minute at most,
// all its reads together (the scripted socket times the read out at once); the connection then
// counts as lost. The packets after the answer are awaited without a bound.
TEST(Handshake, ASilentServerCountsAsALostConnectionAfterAMinute) {
    const Testing::ScriptedSocket::Chunk silence = Testing::ScriptedSocket::Silence;
    const std::string cutOff = "Unable to finish handshake, closing connection and connect again\n";
    const struct {
        std::string name;
        std::vector<Testing::ScriptedSocket::Chunk> answer;
        std::string errors;
    } cases[] = {
        {"no answer at all", {silence}, cutOff},
        {"silent after the header", {statusOK().substr(0, 6), silence}, cutOff},
        {"silent inside the line", {statusOK().substr(0, 10), silence}, cutOff},
        {"silent inside the rest",
         {Sim::packetHeader(0, 100) + "STATUS OK\n", silence},
         "Seek: connection closed by peer\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Testing::WriterCapture writers;
        ScriptedApp app(OneStream);
        app.server->queueConnect(Socket::Success, c.answer);
        app.server->queueConnect(Socket::Success, {statusOK(), silence});
        writers.clear();
        EXPECT_TRUE(app.handshake());
        EXPECT_EQ(writers.text(), c.errors);
        EXPECT_EQ(app.server->hangs(), 0);
        EXPECT_EQ(app.server->readDeadlines(), (std::vector<int>{60000, 0, 60000, 0}));
        // After each answer, the session's data time-out.
        EXPECT_EQ(app.server->readTimeouts(), (std::vector<int>{300000, 300000}));
        EXPECT_EQ(app.server->connects().size(), 2u);
        EXPECT_EQ(app.sleep.slept(), 5000000L);
    }
}

TEST(Handshake, ReconnectRequestsEveryStreamFromItsLastForwardedRecordWithinItsWindow) {
    ScriptedApp app({"-I", "server.example:18002", "--archive", "-A", "NN.*.*.BHZ", "--begin",
                     "2024-03-07 00:00:00", "--end", "2024-03-08 00:00:00"});
    app.server->queueConnect(Socket::Success, {statusOK()});
    ASSERT_TRUE(app.handshake());
    app.server->clearWritten();

    SessionTableItem *forwarded = app.announce(1, "NN.STA..BHZ", "SFREQ:20/1, FMT:MSEED");
    ASSERT_TRUE(app.announce(2, "NN.STB..BHZ", "SFREQ:20/1, FMT:MSEED"));
    ASSERT_TRUE(forwarded);
    forwarded->startTime = Time(2024, 3, 7, 10, 20, 30, 500000);
    app.currentID = 1;
    app.currentItem = forwarded;
    app.disconnect();
    app.server->queueConnect(Socket::Success, {statusOK()});
    ASSERT_TRUE(app.handshake());
    const std::string window = ":2024,3,8,0,0,0\n";
    EXPECT_EQ(app.server->written(),
              "BEGIN REQUEST\nREALTIME OFF\nOUTOFORDER ON\n"
              "STREAM ADD NN.STA..BHZ\nTIME 2024,3,7,10,20,30" +
                  window + "STREAM ADD NN.STB..BHZ\nTIME 2024,3,7,0,0,0" + window +
                  "STREAM ADD NN.*.*.BHZ\nTIME 2024,3,7,0,0,0" + window + "END\n");
    EXPECT_EQ(app.sessionTable.size(), 0u);
    EXPECT_EQ(app.currentID, -1);
    EXPECT_EQ(app.currentItem, nullptr);

    // A session that forwards nothing of a stream keeps the stream where the last one left it.
    app.server->clearWritten();
    ASSERT_TRUE(app.announce(3, "NN.STA..BHZ", "SFREQ:20/1, FMT:MSEED"));
    app.disconnect();
    app.server->queueConnect(Socket::Success, {statusOK()});
    ASSERT_TRUE(app.handshake());
    EXPECT_NE(app.server->written().find("STREAM ADD NN.STA..BHZ\nTIME 2024,3,7,10,20,30" + window),
              std::string::npos)
        << app.server->written();
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
