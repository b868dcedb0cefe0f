// End-to-end tests of varn_sim: the real executable on a loopback port, spoken to by a small raw
// client that sends request blocks and takes the packets apart byte by byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/referencerecords.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::SimServer;
using Testing::TempDir;

// A sample of the payload, which lies at any byte offset and so may not be read in place.
template <typename T>
double sampleAt(const char *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return double(value);
}

// 2024-03-07T00:00:00Z
constexpr int64_t March7 = 1709769600;

// One packet as it arrives: a header of six bytes, a 16-bit ID and a signed 32-bit size, both with
// the low byte first, then the payload. ID 0 marks text such as the status line, the REQUESTS list
// and EOD; other IDs are those the list gave to the streams.
struct Packet {
    uint16_t id;
    int32_t size;
    std::string payload;
};

// A connection to the simulator that reads with a timeout, so that a silent server fails the test
// instead of hanging it.
class RawClient {
public:
    explicit RawClient(unsigned port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // Ten seconds without data make recv fail, which read() treats like the end of the
        // connection. The limit has to stay longer than the pauses the tests ask for, such as the
        // second in PacesItsDataPackets.
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { close(fd); }

    bool send(const std::string &text) {
        // MSG_NOSIGNAL keeps a connection the server has closed from raising SIGPIPE, which would
        // end the test program. Sending just a part of the text counts as a failure, as no loop
        // sends the rest.
        return connected && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // Exactly n bytes, or false at the end of the connection.
    bool read(size_t n, std::string &bytes) {
        bytes.resize(n);
        // recv hands over whatever has arrived, so a packet may take several calls. At the end or
        // on a timeout the string is cut to the bytes received, which readAll() needs for its last
        // block.
        for (size_t done = 0; done < n;) {
            ssize_t got = recv(fd, &bytes[done], n - done, 0);
            if (got <= 0) {
                bytes.resize(done);
                return false;
            }
            done += got;
        }
        return true;
    }

    bool readPacket(Packet &packet) {
        std::string header;
        if (!read(6, header)) return false;
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise become
        // negative and set the high bits. Bytes 02 01 give ID 258.
        packet.id = uint8_t(header[0]) | uint8_t(header[1]) << 8;
        uint32_t size = 0;
        // The size is put together unsigned, so that the top byte can be shifted by 24 without
        // overflow, and is made signed afterwards: four bytes of FF give -1.
        for (int i = 0; i < 4; ++i) size |= uint32_t(uint8_t(header[2 + i])) << (8 * i);
        packet.size = int32_t(size);
        // A size of zero or less counts as a packet that was read; no payload is fetched and
        // packet.payload keeps what it held before.
        return packet.size <= 0 || read(packet.size, packet.payload);
    }

    // True when bytes arrive within `ms` milliseconds.
    bool waitForInput(int ms) {
        pollfd readable{fd, POLLIN, 0};
        return poll(&readable, 1, ms) == 1;
    }

    // Every byte until the server closes.
    std::string readAll() {
        std::string all, chunk;
        while (true) {
            // The last block comes with false, so it is added before the loop ends: after 100
            // bytes and a close, read() returns false with a chunk of 100.
            bool more = read(4096, chunk);
            all += chunk;
            if (!more) return all;
        }
    }

private:
    int fd;
    bool connected;
};

// The plugin's TIME form of a time in seconds since 1970; 0 gives the empty side.
std::string timeText(int64_t seconds) {
    if (!seconds) return "";
    time_t t = seconds;
    tm broken;
    gmtime_r(&t, &broken);
    // tm counts years from 1900 and months from 0. In UTC, 1709769600 becomes 2024,3,7,0,0,0,
    // without leading zeros.
    return std::to_string(broken.tm_year + 1900) + "," + std::to_string(broken.tm_mon + 1) + "," +
           std::to_string(broken.tm_mday) + "," + std::to_string(broken.tm_hour) + "," +
           std::to_string(broken.tm_min) + "," + std::to_string(broken.tm_sec);
}

struct Want {
    std::string pattern;
    int64_t start, end;  // seconds since 1970, 0 for none
};

// The prefix goes before BEGIN REQUEST and carries the AUTH line where one is needed. Without
// streams the block still runs from BEGIN REQUEST to END, which is enough to test the login.
std::string requestBlock(const std::vector<Want> &streams, const std::string &prefix = "") {
    std::string text = prefix + "BEGIN REQUEST\nOUTOFORDER ON\n";
    for (const Want &w : streams)
        text += "STREAM ADD " + w.pattern + "\nTIME " + timeText(w.start) + ":" + timeText(w.end) + "\n";
    return text + "END\n";
}

// The documented sample formula: B + (k mod 1000) - 500, B the byte sum of the stream ID.
int64_t expectedSample(const std::string &streamID, int64_t k) {
    int64_t base = 0;
    for (unsigned char c : streamID) base += c;
    // k counts samples from 1970, so the values do not depend on where a request starts. The
    // second modulo keeps the remainder between 0 and 999 for a negative k too: -1 gives 999. For
    // XX.A..BHZ the byte sum is 607, so at 1 Hz the sample at March7 is 607 + 600 - 500 = 707.
    return base + (k % 1000 + 1000) % 1000 - 500;
}

// Reads packets until EOD or the end of the connection.
std::vector<Packet> readSession(RawClient &client) {
    // The list holds the text packets too, with EOD last if the session ended in order. A cut
    // connection or a timeout also ends it, so callers compare the last payload with EOD
    // themselves.
    std::vector<Packet> packets;
    Packet packet;
    while (client.readPacket(packet)) {
        packets.push_back(packet);
        if (packet.id == 0 && packet.payload == "EOD\n") break;
    }
    return packets;
}

class VarnSimTest : public ::testing::Test {
protected:
    void startSim(const std::vector<std::string> &arguments) {
        ASSERT_TRUE(sim.start(arguments, dir.path())) << sim.errors();
    }

    TempDir dir;
    // Declared after dir and so destroyed before it: the folder outlives the simulator that was
    // started in it.
    SimServer sim;
};

TEST_F(VarnSimTest, AnswersTheRequestBlock) {
    startSim({"--user", "alice", "--password", "s3cret", "--stream", "XX.STA1..HHZ:100:MSEED",
              "--request-log", dir.file("requests.log")});
    const std::string auth = "AUTH alice s3cret\n";
    struct Case {
        std::string block;
        std::string answer;
    } cases[] = {
        {requestBlock({}, auth), "STATUS OK\n"},
        {requestBlock({}, "AUTH alice s3cre\n"), "ERROR: authentication failed\n"},
        {requestBlock({}, "AUTH alicia s3cret\n"), "ERROR: authentication failed\n"},
        {requestBlock({}), "ERROR: authentication failed\n"},
        {auth + "STREAM ADD XX.STA1..HHZ\n", "ERROR: malformed request: line 2: expected BEGIN REQUEST\n"},
        {auth + "BEGIN REQUEST\nSTREAM ADD XX.STA1..HHZ\nEND\n",
         "ERROR: malformed request: line 4: expected TIME after STREAM ADD\n"},
        {auth + "BEGIN REQUEST\nSTREAM ADD XX.STA1..HHZ\nTIME 2024,13,1,0,0,0:\n",
         "ERROR: malformed request: line 4: invalid TIME, expected Y,M,D,h,m,s:Y,M,D,h,m,s with either side "
         "empty\n"},
        {auth + "BEGIN REQUEST\nSTREAM ADD XX.STA1..HHZ\nTIME 2024,3,7,0,0:\n",
         "ERROR: malformed request: line 4: invalid TIME, expected Y,M,D,h,m,s:Y,M,D,h,m,s with either side "
         "empty\n"},
        {auth + "BEGIN REQUEST\nHELLO\n", "ERROR: malformed request: line 3: unknown request line\n"},
    };
    for (const Case &c : cases) {
        RawClient client(sim.port());
        ASSERT_TRUE(client.send(c.block));
        Packet answer;
        ASSERT_TRUE(client.readPacket(answer)) << c.block;
        EXPECT_EQ(answer.id, 0) << c.block;
        EXPECT_EQ(answer.payload, c.answer) << c.block;
        if (c.answer.rfind("ERROR:", 0) == 0) {
            EXPECT_EQ(client.readAll(), "") << "closes after " << c.block;
        }
    }
    // The simulator is stopped before the log is read, so that the log is complete.
    EXPECT_EQ(sim.stop(), 0);
    std::string log = Testing::readFile(dir.file("requests.log"));
    // The wrong password s3cre does not contain s3cret, so a hit here would be the real one.
    // Neither the log nor the error output may show it.
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(sim.errors().find("s3cret"), std::string::npos) << sim.errors();
    EXPECT_NE(log.find("1 AUTH alice ***\n1 BEGIN REQUEST\n1 OUTOFORDER ON\n1 END\n2 AUTH alice ***\n"),
              std::string::npos)
        << log;
}

// The first pattern matches two streams and the second three, of which XX.STA1..HHZ is already
// announced and keeps ID 1. QQ.* matches none and adds no line, and ZZ.NONE..HHE is left out
// because no pattern fits it, so the IDs run from 1 to 4.
TEST_F(VarnSimTest, AnnouncesEveryMatchingStreamOnce) {
    startSim({"--stream", "XX.STA1..HHZ:100:MSEED", "--stream", "XX.STA1..HHN:100:MSEED/INT32/4096",
              "--stream", "XX.STA2..BHZ:20:RAW/int16/50:COUN", "--stream", "YY.OTH.00.LHZ:1/10:GSE",
              "--stream", "ZZ.NONE..HHE:100:MSEED"});
    RawClient client(sim.port());
    ASSERT_TRUE(client.send(requestBlock({{"XX.STA1..HH?", March7, March7 + 1},
                                          {"*.*.*.?HZ", March7, March7 + 1},
                                          {"QQ.*", March7, March7 + 1}})));
    Packet answer, requests;
    ASSERT_TRUE(client.readPacket(answer));
    ASSERT_TRUE(client.readPacket(requests));
    EXPECT_EQ(requests.id, 0);
    EXPECT_EQ(requests.payload,
              "REQUESTS\n"
              "ID:1, SID:XX.STA1..HHZ, SFREQ:100/1, UOM:M/S, FMT:MSEED\n"
              "ID:2, SID:XX.STA1..HHN, SFREQ:100/1, UOM:M/S, FMT:MSEED\n"
              "ID:3, SID:XX.STA2..BHZ, SFREQ:20/1, UOM:COUN, FMT:RAW/INT16\n"
              "ID:4, SID:YY.OTH.00.LHZ, SFREQ:1/10, UOM:M/S, FMT:GSE\n"
              "END\n");
}

// What the stream is asked for, its format, rate and byte order, and what libmseed must then find
// in each record: encoding, byte order and length.
struct MiniSEEDCase {
    const char *format;
    const char *rate;
    bool bigEndian;
    int encoding;
    int recordLength;
};

class MiniSEEDTest : public VarnSimTest, public ::testing::WithParamInterface<MiniSEEDCase> {};

// Records must decode to the formula's samples, follow each other without gap or overlap, and
// cover exactly the requested window; then the stream ends and EOD follows.
TEST_P(MiniSEEDTest, RecordsDecodeToThePredictedSamples) {
    const MiniSEEDCase &c = GetParam();
    const std::string id = "XX.STA1..HHZ";
    std::vector<std::string> arguments = {"--stream", id + ":" + c.rate + ":" + c.format};
    if (c.bigEndian) arguments.push_back("--big-endian");
    startSim(arguments);
    const int64_t start = March7 + 1, end = March7 + 31;
    RawClient client(sim.port());
    ASSERT_TRUE(client.send(requestBlock({{id, start, end}})));
    std::vector<Packet> packets = readSession(client);
    // Five packets are the least a session with data can have: status, REQUESTS list, one record,
    // end of the stream and EOD. The loop below leaves out the first two and the last two.
    ASSERT_GE(packets.size(), 5u);
    EXPECT_EQ(packets.back().payload, "EOD\n");
    EXPECT_EQ(packets[packets.size() - 2].payload, "REQUESTS\nID:-1, SID:XX.STA1..HHZ\nEND\n");

    double rate = std::atof(c.rate);
    // Index of the first sample counted from 1970: 1709769601 s at 100 Hz gives 170976960100. From
    // here k follows the samples decoded, and each record must continue at k.
    int64_t k = std::llround(start * rate);
    hptime_t expectedStart = start * HPTMODULUS;
    for (size_t i = 2; i + 2 < packets.size(); ++i) {
        const Packet &p = packets[i];
        ASSERT_EQ(p.id, 1);
        ASSERT_EQ(p.size, c.recordLength);
        MSRecord *msr = nullptr;
        // The 1 asks for the samples to be decoded and not just the header. msr_unpack allocates
        // the record, as msr is null, and wants a char pointer that is not const, hence the cast.
        ASSERT_EQ(msr_unpack(const_cast<char *>(p.payload.data()), p.size, &msr, 1, 0), MS_NOERROR);
        EXPECT_EQ(msr->encoding, c.encoding);
        EXPECT_EQ(msr->byteorder, c.bigEndian ? 1 : 0);
        EXPECT_EQ(msr->starttime, expectedStart) << "record " << i;
        for (int64_t s = 0; s < msr->numsamples; ++s) {
            // libmseed decodes into 32-bit integers, floats or doubles and says which in
            // sampletype; the cast has to match it, or the buffer is read in steps of the wrong
            // size.
            double value = msr->sampletype == 'i'   ? static_cast<int32_t *>(msr->datasamples)[s]
                           : msr->sampletype == 'f' ? static_cast<float *>(msr->datasamples)[s]
                                                    : static_cast<double *>(msr->datasamples)[s];
            ASSERT_EQ(value, expectedSample(id, k + s)) << "record " << i << " sample " << s;
        }
        k += msr->numsamples;
        // The next record starts at the exact time of its first sample, microseconds included.
        expectedStart = static_cast<hptime_t>(std::floor(k / rate * HPTMODULUS + 1e-6));
        msr_free(&msr);
    }
    EXPECT_EQ(k, std::llround(end * rate)) << "the records end with the window";
}

// The first row leaves encoding and length to the simulator, which must choose Steim 2 and 512
// bytes. The others name theirs, one of them in big-endian order and one at 3 Hz.
INSTANTIATE_TEST_SUITE_P(Encodings, MiniSEEDTest,
                         ::testing::Values(MiniSEEDCase{"MSEED", "100", false, DE_STEIM2, 512},
                                           MiniSEEDCase{"MSEED/STEIM1/512", "100", false, DE_STEIM1, 512},
                                           MiniSEEDCase{"MSEED/INT32/4096", "100", false, DE_INT32, 4096},
                                           MiniSEEDCase{"MSEED/FLOAT32/512", "100", false, DE_FLOAT32, 512},
                                           MiniSEEDCase{"MSEED/FLOAT64/512", "100", false, DE_FLOAT64, 512},
                                           MiniSEEDCase{"MSEED/STEIM2/512", "100", true, DE_STEIM2, 512},
                                           MiniSEEDCase{"MSEED/INT32/256", "3", false, DE_INT32, 256}),
                         // The format with its slashes as underscores: MSEED_STEIM1_512.
                         [](const testing::TestParamInfo<MiniSEEDCase> &info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, and they have to be unique.
                             std::string name = info.param.format;
                             for (char &c : name)
                                 if (c == '/') c = '_';
                             return info.param.bigEndian ? name + "_BigEndian" : name;
                         });

TEST_F(VarnSimTest, RawPacketsCarryTheirStartTimeAndTypedSamples) {
    // Builds a separate ID for each type from its first letter and its last two characters: INT32
    // gives XX.I32..BHZ, INT8 XX.IT8..BHZ and FLOAT XX.FAT..BHZ.
    auto streamOf = [](const std::string &type) {
        return "XX." + type.substr(0, 1) + type.substr(type.size() - 2) + "..BHZ";
    };
    // The order of the rows matters: the streams are set up in it and are expected to get the IDs
    // 1 to 6 in it, so that p.id - 1 finds the row again.
    struct Case {
        const char *type;
        int size;
    } cases[] = {{"INT32", 4}, {"INT16", 2}, {"INT8", 1}, {"INT64", 8}, {"FLOAT", 4}, {"DOUBLE", 8}};
    std::vector<std::string> arguments;
    for (const Case &c : cases)
        arguments.insert(arguments.end(), {"--stream", streamOf(c.type) + ":3:RAW/" + c.type + "/4"});
    startSim(arguments);
    RawClient client(sim.port());
    // 3 Hz from 2024-03-07T00:00:01: 12 samples in 4 s, 3 packets of 4 per stream.
    ASSERT_TRUE(client.send(requestBlock({{"XX.*", March7 + 1, March7 + 5}})));
    std::vector<Packet> packets = readSession(client);
    std::vector<int64_t> next(7, 3 * (March7 + 1));  // next sample index by request ID
    int data = 0;
    for (const Packet &p : packets) {
        if (p.id == 0) continue;
        ++data;
        ASSERT_LE(p.id, 6);
        const Case &c = cases[p.id - 1];
        const std::string id = streamOf(c.type);
        ASSERT_EQ(p.size, 12 + 4 * c.size) << id;
        int64_t seconds;
        int32_t micros;
        std::memcpy(&seconds, p.payload.data(), 8);
        std::memcpy(&micros, p.payload.data() + 8, 4);
        int64_t k = next[p.id];
        // The division drops the fraction of a microsecond. The second packet of a stream starts
        // at k = 5129308807, which gives 1709769602333333.
        EXPECT_EQ(seconds * 1000000 + micros, k * 1000000 / 3) << id;
        for (int s = 0; s < 4; ++s) {
            const char *at = p.payload.data() + 12 + s * c.size;
            int64_t want = expectedSample(id, k + s);
            double got;
            // Size and kind in one number: the tens hold the size and the last digit is 1 for the
            // integer types, so INT32 is 41 and FLOAT, of the same size, is 40. DOUBLE, 80, is
            // left to the default.
            switch (c.size * 10 + (c.type[0] == 'I')) {
                case 41:
                    got = sampleAt<int32_t>(at);
                    break;
                case 21:
                    got = sampleAt<int16_t>(at);
                    break;
                case 11:
                    // The formula's values do not fit into 8 bits, so the expected one is cut down
                    // like the sample: the first for XX.IT8..BHZ is 755 + 803 - 500 = 1058, which
                    // becomes 34.
                    got = sampleAt<int8_t>(at), want = int8_t(want);
                    break;
                case 81:
                    got = sampleAt<int64_t>(at);
                    break;
                case 40:
                    got = sampleAt<float>(at);
                    break;
                default:
                    got = sampleAt<double>(at);
                    break;
            }
            EXPECT_EQ(got, double(want)) << id << " sample " << s;
        }
        next[p.id] += 4;
    }
    EXPECT_EQ(data, 18);
    for (int id = 1; id <= 6; ++id) EXPECT_EQ(next[id], 3 * (March7 + 5)) << "stream " << id;
    EXPECT_EQ(packets.back().payload, "EOD\n");
}

// Each stream ends right after its own last record; EOD waits for the last of them.
TEST_F(VarnSimTest, StreamsEndWithTheirWindowAndEODFollowsTheLast) {
    startSim({"--stream", "XX.A..BHZ:1:RAW/INT32/1", "--stream", "XX.B..BHZ:1:RAW/INT32/1"});
    RawClient client(sim.port());
    ASSERT_TRUE(
        client.send(requestBlock({{"XX.A..BHZ", March7, March7 + 2}, {"XX.B..BHZ", March7, March7 + 4}})));
    std::vector<std::string> seen;
    for (const Packet &p : readSession(client))
        seen.push_back(p.id ? "data " + std::to_string(p.id) : p.payload);
    // While both windows are open the records alternate by time. The end of stream 1 comes right
    // after its second record and before the second of stream 2, instead of waiting for the other
    // end.
    const std::vector<std::string> expected = {
        "STATUS OK\n",
        "REQUESTS\nID:1, SID:XX.A..BHZ, SFREQ:1/1, UOM:M/S, FMT:RAW/INT32\n"
        "ID:2, SID:XX.B..BHZ, SFREQ:1/1, UOM:M/S, FMT:RAW/INT32\nEND\n",
        "data 1",
        "data 2",
        "data 1",
        "REQUESTS\nID:-1, SID:XX.A..BHZ\nEND\n",
        "data 2",
        "data 2",
        "data 2",
        "REQUESTS\nID:-2, SID:XX.B..BHZ\nEND\n",
        "EOD\n"};
    EXPECT_EQ(seen, expected);
}

// REALTIME OFF ends an open window at the request; the records stop there and EOD follows.
TEST_F(VarnSimTest, ArchiveModeEndsOpenWindowsAtTheRequest) {
    startSim({"--stream", "XX.A..BHZ:10:RAW/INT32/10"});
    RawClient client(sim.port());
    ASSERT_TRUE(client.send("BEGIN REQUEST\nREALTIME OFF\nOUTOFORDER OFF\nSTREAM ADD XX.A..BHZ\nTIME " +
                            timeText(time(nullptr) - 5) + ":\nEND\n"));
    std::vector<Packet> packets = readSession(client);
    // Taken after the session, so it is later than the request and can serve as an upper limit for
    // the ends of the records.
    timeval now;
    gettimeofday(&now, nullptr);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().payload, "EOD\n");
    int data = 0;
    for (const Packet &p : packets) {
        if (!p.id) continue;
        ++data;
        int64_t seconds;
        int32_t micros;
        std::memcpy(&seconds, p.payload.data(), 8);
        std::memcpy(&micros, p.payload.data() + 8, 4);
        // Without the prefix of 12 bytes the payload is counted in samples of 4 bytes and 0.1 s:
        // 52 bytes are 10 samples, so that record ends 1000000 microseconds after its start.
        int64_t end = seconds * 1000000 + micros + (p.size - 12) / 4 * 100000;  // 10 Hz INT32
        EXPECT_LE(end, int64_t(now.tv_sec) * 1000000 + now.tv_usec);
    }
    EXPECT_GE(data, 5);
}

// Asks for live data from now on, in records of 0.1 s, and compares the clock at arrival with the
// end of the record. A delay on the way can only make the arrival later, so a slow machine does
// not break the comparison.
TEST_F(VarnSimTest, PacesRecordsByTheirEndTime) {
    startSim({"--stream", "XX.A..BHZ:100:RAW/INT32/10"});
    RawClient client(sim.port());
    ASSERT_TRUE(client.send(requestBlock({{"XX.A..BHZ", time(nullptr), 0}})));
    Packet p;
    int data = 0;
    // The window has no end, so the loop leaves after five records with the session still running,
    // which the check of stop() below needs.
    while (data < 5 && client.readPacket(p)) {
        if (!p.id) continue;
        timeval arrival;
        gettimeofday(&arrival, nullptr);
        int64_t seconds;
        int32_t micros;
        std::memcpy(&seconds, p.payload.data(), 8);
        std::memcpy(&micros, p.payload.data() + 8, 4);
        int64_t end = seconds * 1000000 + micros + 100000;  // 10 samples at 100 Hz
        EXPECT_GE(int64_t(arrival.tv_sec) * 1000000 + arrival.tv_usec, end) << "record sent before its end";
        ++data;
    }
    EXPECT_EQ(data, 5);
    EXPECT_EQ(sim.stop(), 0) << "SIGTERM during a session ends the simulator in order";
}

// The request leaves both sides of the window empty, so it is the record limit and not a window
// that brings the session to its end.
TEST_F(VarnSimTest, FloodSendsTheRecordLimitOfEveryStream) {
    startSim({"--flood", "--streams", "3", "--records", "4"});
    RawClient client(sim.port());
    ASSERT_TRUE(client.send(requestBlock({{"XX.*", 0, 0}})));
    std::vector<Packet> packets = readSession(client);
    int data[4] = {0, 0, 0, 0};
    int ends = 0;
    for (const Packet &p : packets) {
        if (p.id)
            ++data[p.id];
        else
            ends += p.payload.find("ID:-") != std::string::npos;
    }
    EXPECT_EQ(data[1], 4);
    EXPECT_EQ(data[2], 4);
    EXPECT_EQ(data[3], 4);
    // Each stream's end comes in a packet of its own. The first REQUESTS list is not counted, as
    // its IDs have no minus sign.
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(packets.back().payload, "EOD\n");
}

TEST_F(VarnSimTest, NumberedStreamsTakeTheFormatGiven) {
    startSim({"--flood", "--streams", "2", "--streams-format", "RAW/INT32/100", "--records", "3"});
    RawClient client(sim.port());
    ASSERT_TRUE(client.send(requestBlock({{"XX.*", 0, 0}})));
    std::vector<Packet> packets = readSession(client);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[1].payload,
              "REQUESTS\n"
              "ID:1, SID:XX.S0000..HHZ, SFREQ:100/1, UOM:M/S, FMT:RAW/INT32\n"
              "ID:2, SID:XX.S0001..HHZ, SFREQ:100/1, UOM:M/S, FMT:RAW/INT32\n"
              "END\n");
    int data = 0;
    for (const Packet &p : packets) {
        if (!p.id) continue;
        ++data;
        EXPECT_EQ(p.payload.size(), 12u + 100 * 4) << "time prefix and 100 INT32 samples";
    }
    EXPECT_EQ(data, 6);
}

// A file of two streams, written with libmseed: each record comes back byte for byte.
TEST_F(VarnSimTest, ReplaysTheRecordsOfAFile) {
    std::string file;
    // Appends one station's records to file: 300 samples at 50 Hz, six seconds. At 112 samples to
    // a record they make three, holding 112, 112 and 76.
    auto pack = [&file](const char *station, hptime_t start) {
        MSRecord *msr = msr_init(nullptr);
        std::strcpy(msr->network, "RP");
        std::strcpy(msr->station, station);
        std::strcpy(msr->channel, "HHZ");
        msr->samprate = 50;
        msr->reclen = 512;
        msr->encoding = DE_INT32;
        msr->byteorder = 1;
        std::vector<int32_t> samples(300);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = int32_t(i * 3);
        // The record borrows the vector's memory. The pointer has to be cleared again before
        // msr_free, which would otherwise free what the vector owns.
        msr->datasamples = samples.data();
        msr->numsamples = samples.size();
        msr->sampletype = 'i';
        msr->starttime = start;
        // msr_pack calls the lambda for each finished record, with &file as the last argument. The
        // 1 makes it write the partly filled last record too; without it the final 76 samples
        // would be missing.
        msr_pack(
            msr,
            [](char *record, int length, void *out) {
                static_cast<std::string *>(out)->append(record, length);
            },
            &file, nullptr, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
    };
    pack("ONE", March7 * HPTMODULUS);
    pack("TWO", (March7 + 60) * HPTMODULUS);
    ASSERT_EQ(file.size(), 6u * 512);  // 112 samples a record
    ASSERT_TRUE(Testing::writeFile(dir.file("replay.mseed"), file));
    startSim({"--replay", dir.file("replay.mseed")});
    RawClient client(sim.port());
    // The window starts inside the first record of RP.ONE, so that one is still sent whole.
    ASSERT_TRUE(client.send(requestBlock({{"RP.*", March7 + 1, 0}})));
    std::vector<Packet> packets = readSession(client), data;
    ASSERT_EQ(packets.size(), 2u + 6u + 2u + 1u);
    for (const Packet &p : packets)
        if (p.id) data.push_back(p);
    // The first record runs from 0 to 2.24 s, and the window opens at 1 s. Cutting the record to
    // the window would change its bytes, which are compared below.
    ASSERT_EQ(data.size(), 6u);
    EXPECT_EQ(packets[1].payload,
              "REQUESTS\nID:1, SID:RP.ONE..HHZ, SFREQ:50/1, UOM:M/S, FMT:MSEED\n"
              "ID:2, SID:RP.TWO..HHZ, SFREQ:50/1, UOM:M/S, FMT:MSEED\nEND\n");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(data[i].id, i < 3 ? 1 : 2);
        EXPECT_EQ(data[i].payload, file.substr(i * 512, 512)) << "record " << i;
    }
    EXPECT_EQ(packets.back().payload, "EOD\n");
}

// Every reference file of libmseed's packer comes back byte for byte in the file's order: records of
// every length, the far-future one where the file has it, and a last record without blockette 1000.
TEST_F(VarnSimTest, ReplaysEveryReferenceFileInItsOrder) {
    const std::vector<std::string> files = Testing::referenceFiles();
    // Without this, an empty list of files would let the loop pass with nothing tested.
    ASSERT_GE(files.size(), 30u);
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        const std::vector<Testing::DecodedRecord> records = Testing::readReference(name);
        ASSERT_FALSE(records.empty());
        SimServer replay;
        ASSERT_TRUE(
            replay.start({"--replay", std::string(VARN_SOURCE_DIR) + "/tests/data/" + name}, dir.path()))
            << replay.errors();
        RawClient client(replay.port());
        ASSERT_TRUE(client.send(requestBlock({{"XR.*", 0, 0}})));
        std::vector<Packet> packets = readSession(client);
        std::vector<std::string> data;
        for (const Packet &p : packets)
            if (p.id > 0) data.push_back(p.payload);
        ASSERT_EQ(data.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(data[i], records[i].bytes) << "record " << i;
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets.back().payload, "EOD\n");
        EXPECT_EQ(replay.stop(), 0);
    }
}

TEST_F(VarnSimTest, PacesItsDataPackets) {
    const std::string file = std::string(VARN_SOURCE_DIR) + "/tests/data/libmseed_int32_512_be.mseed";
    startSim({"--replay", file, "--pace", "1000"});
    RawClient client(sim.port());
    ASSERT_TRUE(client.send(requestBlock({{"XR.*", 0, 0}})));
    Packet packet;
    // Skips the status and the REQUESTS list and stops at the first data packet, so that the wait
    // after it falls into a pause. Its 200 ms are far less than the 1000 given to --pace, which
    // leaves room for a slow machine.
    do ASSERT_TRUE(client.readPacket(packet));
    while (packet.id == 0);
    // The next data packet is a second away.
    EXPECT_FALSE(client.waitForInput(200));
    std::vector<Packet> rest = readSession(client);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().payload, "EOD\n");
    EXPECT_EQ(rest.size(), 2u + 1u + 1u) << "two more records, the end of the stream and EOD";
}

// Connection 1 is cut after 100 bytes; connection 2, asking the same, gets everything, and its
// first 100 bytes are those connection 1 received.
TEST_F(VarnSimTest, CutsOnlyTheChosenConnectionAfterItsBytes) {
    startSim({"--stream", "XX.A..BHZ:100:MSEED", "--cut-after", "100", "--fault-connection", "1",
              "--request-log", dir.file("requests.log")});
    const std::string block = requestBlock({{"XX.A..BHZ", March7, March7 + 20}});
    std::string first, second;
    {
        RawClient client(sim.port());
        ASSERT_TRUE(client.send(block));
        first = client.readAll();
    }
    {
        RawClient client(sim.port());
        ASSERT_TRUE(client.send(block));
        second = client.readAll();
    }
    EXPECT_EQ(first.size(), 100u);
    ASSERT_GT(second.size(), 100u);
    EXPECT_EQ(second.substr(0, 100), first);
    // The length is given because the text holds zero bytes, at which it would otherwise end.
    // These ten bytes are the EOD packet: ID 0, size 4 with the low byte first, then EOD and its
    // newline.
    EXPECT_EQ(second.substr(second.size() - 10), std::string("\0\0\x04\0\0\0EOD\n", 10));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(Testing::readFile(dir.file("requests.log")),
              "1 BEGIN REQUEST\n1 OUTOFORDER ON\n1 STREAM ADD XX.A..BHZ\n1 TIME "
              "2024,3,7,0,0,0:2024,3,7,0,0,20\n1 END\n"
              "2 BEGIN REQUEST\n2 OUTOFORDER ON\n2 STREAM ADD XX.A..BHZ\n2 TIME "
              "2024,3,7,0,0,0:2024,3,7,0,0,20\n2 END\n");
}

// The counterpart of RawClient::readPacket, for building expected bytes. header(1, 28) gives 01 00
// 1C 00 00 00, and a size of -1 gives four bytes of FF, as it is shifted unsigned.
std::string header(uint16_t id, int32_t size) {
    std::string h(6, '\0');
    h[0] = char(id), h[1] = char(id >> 8);
    for (int i = 0; i < 4; ++i) h[2 + i] = char(uint32_t(size) >> (8 * i));
    return h;
}

// Each packet fault comes after the first data packet, in place of what would follow it.
TEST_F(VarnSimTest, InjectsPacketFaults) {
    // RAW packets of 4 INT32 samples: 28 bytes of payload.
    struct Case {
        const char *option;
        std::string fault;  // the bytes right after the first data packet
        bool endsConnection;
    } cases[] = {
        {"--unknown-id", header(2, 512) + std::string(512, '\0'), false},
        {"--empty-line", header(0, 1) + "\n", false},
        {"--long-line", header(0, 251) + std::string(250, 'X') + "\n", false},
        {"--fatal-response", header(0, 14) + "STATUS FAILED\n", false},
        {"--negative-size", header(1, -1), false},
        {"--huge-size", header(1, 0x7fffffff), true},
        {"--short-packet", header(1, 28), true},
    };
    for (const Case &c : cases) {
        SimServer server;
        // The request below covers twelve seconds, which at 1 Hz and four samples a record make
        // three data packets; the fault comes after the first.
        ASSERT_TRUE(server.start({"--stream", "XX.A..BHZ:1:RAW/INT32/4", "--fault-after", "1", c.option},
                                 dir.path()));
        RawClient client(server.port());
        ASSERT_TRUE(client.send(requestBlock({{"XX.A..BHZ", March7, March7 + 12}})));
        // Taken as raw bytes, since a header with a negative or huge size would lead readPacket
        // astray.
        std::string all = client.readAll();
        const std::string intro = header(0, 10) + "STATUS OK\n";
        ASSERT_GT(all.size(), intro.size() + 6) << c.option;
        // The text of the REQUESTS packet is shorter than 256 bytes, so the low byte of its size,
        // at offset 2 of the header, is enough. Here 68 bytes of text and 6 of header make 74, and
        // the first data packet starts at 16 + 74 = 90.
        size_t announcement = 6 + uint8_t(all[intro.size() + 2]);
        size_t firstData = intro.size() + announcement;
        ASSERT_GT(all.size(), firstData + 6 + 28) << c.option;
        EXPECT_EQ(all.substr(firstData, 6), header(1, 28)) << c.option;
        std::string rest = all.substr(firstData + 6 + 28);
        EXPECT_EQ(rest.substr(0, c.fault.size()), c.fault) << c.option;
        rest = rest.substr(c.fault.size());
        // What is left tells whether the server closed or went on. If it went on, there are 118
        // bytes: two data packets of 34, the end of the stream with 40 and EOD with 10.
        if (c.endsConnection) {
            // The huge header is followed by one whole record, the short one by half of it.
            EXPECT_EQ(rest.size(), std::string(c.option) == "--huge-size" ? 28u : 14u) << c.option;
        } else {
            // The stream then goes on: two more data packets, its end and EOD.
            EXPECT_EQ(rest.size(), 2 * (6 + 28) + (6 + 34) + 10) << c.option;
            EXPECT_EQ(rest.substr(rest.size() - 4), "EOD\n") << c.option;
        }
    }
}

// The given line takes the place of the status. The one that starts with ERROR ends the session
// after this packet, while STATUS OKAY, though not the usual text, is followed by the data.
TEST_F(VarnSimTest, AnswersWithTheLineGivenAndGoesOnUnlessItIsAnError) {
    struct Case {
        const char *answer;
        bool servesData;
    } cases[] = {{"ERROR: server busy", false}, {"STATUS OKAY", true}};
    for (const Case &c : cases) {
        SimServer server;
        ASSERT_TRUE(server.start({"--stream", "XX.A..BHZ:1:RAW/INT32/4", "--answer", c.answer}, dir.path()));
        RawClient client(server.port());
        ASSERT_TRUE(client.send(requestBlock({{"XX.A..BHZ", March7, March7 + 4}})));
        std::vector<Packet> packets = readSession(client);
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets[0].payload, std::string(c.answer) + "\n");
        // Answer, REQUESTS list, one record for the four seconds, the end of the stream and EOD;
        // or the answer alone.
        EXPECT_EQ(packets.size(), c.servesData ? 5u : 1u) << c.answer;
    }
}

// Each row has to be turned down before a port is printed: an option without its partner, such as
// --user without --password, a value out of range, such as a rate of 0, an unknown encoding, the
// same stream given twice, or a file that does not exist.
TEST_F(VarnSimTest, RefusesBadCommandLines) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--stream", "XX.STA1..HHZ:100"},
        {"--stream", "XX.STATION..HHZ:100:MSEED"},
        {"--stream", "XX.STA1..HHZ:0:MSEED"},
        {"--stream", "XX.STA1..HHZ:100:MSEED/STEIM3"},
        {"--stream", "XX.STA1..HHZ:100:MSEED/STEIM2/500"},
        {"--stream", "XX.STA1..HHZ:100:MSEED", "--stream", "XX.STA1..HHZ:20:RAW/INT32"},
        {"--stream", "XX.STA1..HHZ:100:MSEED", "--address", "192.0.2.1"},
        {"--stream", "XX.STA1..HHZ:100:MSEED", "--user", "alice"},
        {"--stream", "XX.STA1..HHZ:100:MSEED", "--cert", "server.pem"},
        {"--stream", "XX.STA1..HHZ:100:MSEED", "--begin", "yesterday"},
        {"--replay", dir.file("missing.mseed")},
        {"--streams", "2", "--streams-format", "MSEED/STEIM3"},
        {"--streams", "10001"},
        {"--stream", "XX.STA1..HHZ:100:MSEED", "--pace", "-1"},
    };
    for (const std::vector<std::string> &arguments : cases) {
        // Port 0 lets the system choose a free one, so a row cannot end with status 1 just because
        // a port is taken.
        std::vector<std::string> command = {Testing::binPath("varn_sim"), "--port", "0"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Testing::ProcessResult result = Testing::runProcess(command, "", dir.path());
        EXPECT_EQ(result.status, 1) << (arguments.empty() ? "" : arguments.back());
        EXPECT_EQ(result.output, "") << "no port printed";
        EXPECT_NE(result.errors, "");
    }
    EXPECT_EQ(Testing::runProcess({Testing::binPath("varn_sim"), "--help"}, "", dir.path()).status, 0);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
