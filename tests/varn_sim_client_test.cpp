// varn_sim against the client library's own readers: the plugin's socket, socket stream buffer,
// session table and record classes must take what the simulator sends without a single complaint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <istream>
#include <map>
#include <string>

#include "client/mseedpacket.h"
#include "client/rawpacket.h"
#include "client/sessiontable.h"
#include "client/socket.h"
#include "client/socketbuf.h"
#include "tests/support/logcapture.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tests/support/testcerts.h"

namespace Orvik {
namespace VARN {
namespace {

// 2024-03-07T00:00:00Z
constexpr long March7 = 1709769600;

struct StreamSeen {
    int records = 0;
    Time first, last;  // start of the first record, end of the last
    bool contiguous = true;
    bool removed = false;
};

// Reads one session the way the packet loop does: header, read limit, lines to the session table,
// data payloads into records. Stops at EOD, at the end of the connection or at the first failure.
class ClientSession {
public:
    explicit ClientSession(Socket &socket) : socket(socket) {
        buf.setSocket(&socket);
        table.setItemAboutToBeRemovedFunc(
            [this](SessionTableItem *item) { seen[item->streamID].removed = true; });
    }

    // True when the session ended with EOD and every packet was read without failure.
    bool run(std::string &failure) {
        std::istream text(&buf);
        for (;;) {
            buf.setReadLimit(-1);
            char header[6];
            if (buf.sgetn(header, 6) != 6) return fail(failure, "connection ended before EOD");
            uint16_t id = uint8_t(header[0]) | uint8_t(header[1]) << 8;
            int32_t size = int32_t(uint32_t(uint8_t(header[2])) | uint32_t(uint8_t(header[3])) << 8 |
                                   uint32_t(uint8_t(header[4])) << 16 | uint32_t(uint8_t(header[5])) << 24);
            buf.setReadLimit(size);
            if (id == 0) {
                while (size > 0) {
                    char line[200];
                    if (!text.getline(line, sizeof(line))) return fail(failure, "response line unreadable");
                    int extracted = int(text.gcount());
                    int result = table.handleResponse(line, extracted);
                    if (result == 1) return fail(failure, std::string("response rejected: ") + line);
                    if (result == 2) return true;
                    size -= extracted;
                }
            } else if (!readData(id, size, failure)) {
                return false;
            }
            if (buf.readLimit() > 0 || buf.in_avail() > 0)
                return fail(failure, "payload not read to its end");
        }
    }

    SessionTable table;
    std::map<std::string, StreamSeen> seen;

private:
    bool fail(std::string &failure, const std::string &why) {
        failure = why;
        return false;
    }

    bool readData(uint16_t id, int32_t size, std::string &failure) {
        const SessionTableItem *item = table.findItem(id);
        if (!item) return fail(failure, "data for unannounced ID " + std::to_string(id));
        Time start, end;
        if (item->packetType == MSEED) {
            MSEEDDataRecord record;
            if (record.get(buf, size, Time(), Time(), -1) != ReadComplete)
                return fail(failure, "record unreadable");
            start = record.startTime();
            end = record.endTime();
        } else if (item->packetType == RAW) {
            int64_t seconds = 0;
            int32_t micros = 0;
            if (buf.sgetn(reinterpret_cast<char *>(&seconds), 8) != 8 ||
                buf.sgetn(reinterpret_cast<char *>(&micros), 4) != 4)
                return fail(failure, "RAW time prefix unreadable");
            RawDataRecord record;
            record.setStartTime(Time(seconds, micros));
            record.setSamplingFrequency(item->samplingFrequency, item->samplingFrequencyDivider);
            record.setDataType(item->dataType);
            if (record.getData(buf, size - 12, Time(), Time(), -1) != ReadComplete)
                return fail(failure, "RAW samples unreadable");
            start = record.startTime();
            end = record.endTime();
        } else {
            return fail(failure, "unexpected packet type");
        }
        StreamSeen &s = seen[item->streamID];
        if (s.records == 0) s.first = start;
        s.contiguous = s.contiguous && (s.records == 0 || start == s.last);
        s.last = end;
        ++s.records;
        return true;
    }

    Socket &socket;
    socketbuf<Socket, 512> buf;
};

std::string requestBlock() {
    return "BEGIN REQUEST\nOUTOFORDER OFF\n"
           "STREAM ADD XX.*.*.HHZ\nTIME 2024,3,7,0,0,0:2024,3,7,0,1,0\n"
           "STREAM ADD XX.RAW..BHZ\nTIME 2024,3,7,0,0,10:2024,3,7,0,0,40\n"
           "END\n";
}

// Sends the request block over the connected socket, reads the whole session and checks that every
// stream covered its window without gap, ended with a negative ID, and that nothing was logged
// above info level.
void expectWholeSession(Socket &socket) {
    Testing::LogCapture log;
    const std::string block = requestBlock();
    socket.write(block.data(), int(block.size()));
    ClientSession session(socket);
    std::string failure;
    EXPECT_TRUE(session.run(failure)) << failure;
    ASSERT_EQ(session.seen.size(), 3u);
    const struct {
        const char *id;
        long start, end;
    } windows[] = {{"XX.STA1..HHZ", March7, March7 + 60},
                   {"XX.STA2.00.HHZ", March7, March7 + 60},
                   {"XX.RAW..BHZ", March7 + 10, March7 + 40}};
    for (const auto &w : windows) {
        const StreamSeen &s = session.seen.at(w.id);
        EXPECT_GT(s.records, 1) << w.id;
        EXPECT_TRUE(s.contiguous) << w.id;
        EXPECT_EQ(s.first, Time(w.start, 0)) << w.id;
        EXPECT_EQ(s.last, Time(w.end, 0)) << w.id;
        EXPECT_TRUE(s.removed) << w.id << " ended with a negative ID";
    }
    for (const Testing::LogLine &line : log.lines())
        EXPECT_GE(line.level, LL_INFO) << "complaint: " << line.text;
}

TEST(VarnSimClient, TheClientLibraryReadsAWholeSessionWithoutComplaint) {
    Testing::TempDir dir;
    Testing::SimServer sim;
    ASSERT_TRUE(
        sim.start({"--stream", "XX.STA1..HHZ:100:MSEED", "--stream", "XX.STA2.00.HHZ:50:MSEED/INT32/512",
                   "--stream", "XX.RAW..BHZ:20:RAW/INT32/50", "--stream", "YY.STA1..HHZ:100:MSEED"},
                  dir.path()));
    Socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", uint16_t(sim.port())), Socket::Success);
    expectWholeSession(socket);
}

// The same session over TLS, with the server certificate of a test CA that the client trusts; a
// client that does not speak TLS is turned away without stopping the server.
TEST(VarnSimClient, ServesTheSameSessionOverTLS) {
    Testing::TempDir dir;
    Testing::TestCA ca;
    Testing::ServerCertificate server;
    ASSERT_TRUE(Testing::makeTestCertificates(dir.path(), ca, server));
    Testing::SimServer sim;
    ASSERT_TRUE(sim.start(
        {"--cert", server.certFile, "--key", server.keyFile, "--stream", "XX.STA1..HHZ:100:MSEED", "--stream",
         "XX.STA2.00.HHZ:50:MSEED/INT32/512", "--stream", "XX.RAW..BHZ:20:RAW/INT32/50"},
        dir.path()));
    {
        Socket plain;
        ASSERT_EQ(plain.connect("127.0.0.1", uint16_t(sim.port())), Socket::Success);
        const std::string block = requestBlock();
        plain.write(block.data(), int(block.size()));
        char byte;
        EXPECT_LE(plain.read(&byte, 1), 0) << "a plain client gets no VARN answer from the TLS server";
    }
    setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
    SSLSocket socket;
    ASSERT_EQ(socket.connect("localhost", uint16_t(sim.port())), Socket::Success);
    unsetenv("SSL_CERT_FILE");
    expectWholeSession(socket);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
