// The fault sweep: one archive session of three streams (miniSEED passed as it is, miniSEED unpacked,
// RAW) that varn_sim cuts at 200 byte offsets spread over the handshake answer, the response packets,
// the packet headers and the payloads. After every cut the plugin connects again and re-requests its
// streams; in the end it has forwarded every generated sample and no record twice (the records that
// the server sends again are held back; the first one after them, which the server cuts from the
// resumed request's whole second, may repeat samples at its start, but for RAW), and exits 0 after
// EOD. The runs overlap, so that their 5-second
// reconnect waits do too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include "tests/support/channelsamples.h"
#include "tests/support/mixedstreams.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::SampleRun;

using Stream = Testing::MixedStream;
constexpr auto &Streams = Testing::MixedStreams;

// Ten minutes of data: 408 records, sent at once in archive mode.
const Time Begin(2024, 1, 1, 0, 0, 0, 0), End(2024, 1, 1, 0, 10, 0, 0);
// The request block of the first connection, which the plugin sends as the capture below does.
const std::string RequestBlock =
    "BEGIN REQUEST\nREALTIME OFF\nOUTOFORDER ON\nSTREAM ADD NN.*.*.*\nTIME "
    "2024,1,1,0,0,0:2024,1,1,0,10,0\nEND\n";
constexpr size_t Cuts = 200;
// The sweep's runs at a time; each spends most of its time in the plugin's 5-second wait.
constexpr size_t Parallel = 25;

std::vector<std::string> simArguments() {
    std::vector<std::string> arguments;
    for (const Stream &s : Streams) arguments.insert(arguments.end(), {"--stream", s.definition});
    return arguments;
}

std::vector<std::string> pluginArguments(const Testing::SimServer &server, const std::string &streamFile) {
    return {"-I",      server.address(),        "-f",    streamFile,           "--archive",
            "--begin", Begin.toString("%F %T"), "--end", End.toString("%F %T")};
}

// What the server sends on the first connection, read as a client that sends the plugin's request.
std::string captureSession(unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        send(fd, RequestBlock.data(), RequestBlock.size(), MSG_NOSIGNAL) == ssize_t(RequestBlock.size())) {
        char block[65536];
        ssize_t n;
        while ((n = recv(fd, block, sizeof(block), 0)) > 0) received.append(block, size_t(n));
    }
    close(fd);
    return received;
}

struct Packet {
    size_t offset;  ///< of its header in the session
    uint16_t id;
    size_t size;  ///< payload bytes
};

std::vector<Packet> framing(const std::string &session) {
    std::vector<Packet> packets;
    for (size_t at = 0; at + 6 <= session.size();) {
        uint16_t id;
        int32_t size;
        std::memcpy(&id, &session[at], 2);
        std::memcpy(&size, &session[at + 2], 4);
        packets.push_back({at, id, size_t(std::max(size, 0))});
        at += 6 + size_t(std::max(size, 0));
    }
    return packets;
}

// Evenly spread picks of `count` from `all`.
std::vector<size_t> spread(const std::vector<size_t> &all, size_t count) {
    std::vector<size_t> picked;
    for (size_t n = 0; n < count && n < all.size(); ++n) picked.push_back(all[n * all.size() / count]);
    return picked;
}

// 200 offsets: every byte of the answer but the first; the announcement's header and every 16th byte of it;
// the header, payload start and last byte of each closing response; and the rest in data packets spread over
// the session: the first, a middle and the last header byte, the first payload byte, one in a RAW packet's
// time prefix, the middle and the last byte.
std::vector<size_t> cutOffsets(const std::vector<Packet> &packets) {
    std::vector<size_t> offsets, inData;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet &p = packets[i];
        if (i == 0) {
            // From 1: the simulator takes a cut after 0 bytes for none.
            for (size_t k = 1; k < 6 + p.size; ++k) offsets.push_back(p.offset + k);
        } else if (i == 1) {
            for (size_t k = 0; k < 6; ++k) offsets.push_back(p.offset + k);
            for (size_t k = 6; k < 6 + p.size; k += 16) offsets.push_back(p.offset + k);
        } else if (p.id == 0) {
            for (size_t k : {size_t(0), size_t(3), size_t(6), 5 + p.size}) offsets.push_back(p.offset + k);
        } else {
            for (size_t k :
                 {size_t(0), size_t(3), size_t(5), size_t(6), size_t(10), 6 + p.size / 2, 5 + p.size})
                inData.push_back(p.offset + k);
        }
    }
    const size_t wanted = Cuts > offsets.size() ? Cuts - offsets.size() : 0;
    // Whole packets spread over the session, each cut at all its places, then thinned to the count.
    std::vector<size_t> picked;
    const size_t perPacket = 7, packetsWanted = (wanted + perPacket - 1) / perPacket;
    for (size_t n = 0; n < packetsWanted; ++n) {
        const size_t packet = n * (inData.size() / perPacket) / packetsWanted;
        for (size_t k = 0; k < perPacket; ++k) picked.push_back(inData[packet * perPacket + k]);
    }
    for (size_t offset : spread(picked, wanted)) offsets.push_back(offset);
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

/// What one run forwarded, stream by stream, against the samples generated for the window.
struct Tally {
    int64_t lostSamples = 0;
    int lostRecords = 0;      ///< records of the uncut run not forwarded whole
    int repeatedRecords = 0;  ///< records that carried a sample forwarded before
    int wholeRepeats = 0;     ///< records all of whose samples were forwarded before
    int maxCopies = 0;
    std::string failures;
};

// Sample index ranges of the records of an uncut run, per stream.
typedef std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> Records;

Tally tally(const std::vector<SampleRun> &runs, const Records &reference) {
    Tally t;
    for (const Stream &s : Streams) {
        const std::vector<SampleRun> mine = Testing::runsOf(runs, s.station, s.channel);
        const int64_t first = Testing::sampleIndex(s.rate, Begin), end = Testing::sampleIndex(s.rate, End);
        const testing::AssertionResult generated = Testing::coversGenerated(mine, s.id, s.rate, first, end);
        if (!generated) t.failures += std::string(s.id) + ": " + generated.message() + "\n";
        std::vector<int> copies(size_t(end - first), 0);
        for (const SampleRun &run : mine) {
            const int64_t k = Sim::firstSampleAt(s.rate, run.start) - first;
            bool repeated = false, whole = true;
            for (int64_t i = k; i < k + int64_t(run.values.size()); ++i) {
                const bool again = i >= 0 && i < int64_t(copies.size()) && copies[size_t(i)]++ > 0;
                repeated = repeated || again;
                whole = whole && again;
            }
            t.repeatedRecords += repeated;
            t.wholeRepeats += repeated && whole;
        }
        t.lostSamples += std::count(copies.begin(), copies.end(), 0);
        t.maxCopies = std::max(t.maxCopies, *std::max_element(copies.begin(), copies.end()));
        for (const auto &record : reference.at(s.id))
            t.lostRecords +=
                std::any_of(copies.begin() + (record.first - first), copies.begin() + (record.second - first),
                            [](int c) { return c == 0; });
    }
    return t;
}

struct Session {
    int status = -1;
    bool reconnected = false;
    std::vector<SampleRun> runs;
    std::string errors, requests;
};

// One session against a server that cuts its first connection after `cut` bytes (none when negative).
Session runSession(long cut) {
    Testing::TempDir dir;
    Testing::SimServer server;
    std::vector<std::string> arguments = simArguments();
    const std::string log = dir.file("requests");
    arguments.insert(arguments.end(), {"--request-log", log});
    if (cut)
        arguments.insert(arguments.end(), {"--fault-connection", "1", "--cut-after", std::to_string(cut)});
    Session run;
    if (!server.start(arguments, dir.path())) return run;
    Testing::PluginProcess plugin;
    if (!plugin.start(pluginArguments(server, dir.write("streams", "NN.*.*.* 00.*\n")), dir.path()))
        return run;
    run.status = plugin.process.wait(Testing::ExitTimeoutMs);
    run.errors = plugin.process.errors();
    run.runs = Testing::sampleRuns(plugin.packets());
    run.requests = Testing::readFile(log);
    run.reconnected = run.requests.find("\n2 BEGIN REQUEST\n") != std::string::npos;
    return run;
}

TEST(FaultSweep, EveryCutIsRecoveredWithNothingLostAndNothingForwardedTwice) {
    Testing::TempDir dir;
    Testing::SimServer server;
    ASSERT_TRUE(server.start(simArguments(), dir.path()));
    const std::string session = captureSession(server.port());
    const std::vector<Packet> packets = framing(session);
    ASSERT_GT(packets.size(), 400u);
    const std::vector<size_t> offsets = cutOffsets(packets);
    ASSERT_EQ(offsets.size(), Cuts);

    // The uncut session: the records that every cut session must deliver again.
    const Session whole = runSession(-1);
    ASSERT_EQ(whole.status, 0) << whole.errors;
    std::string firstRequest;
    for (size_t at = 0; (at = whole.requests.find("1 ", at)) != std::string::npos;) {
        const size_t lineEnd = whole.requests.find('\n', at) + 1;
        firstRequest += whole.requests.substr(at + 2, lineEnd - at - 2);
        at = lineEnd;
    }
    ASSERT_EQ(firstRequest, RequestBlock) << "the capture would not be the session the plugin gets";
    Records reference;
    for (const Stream &s : Streams)
        for (const SampleRun &run : Testing::runsOf(whole.runs, s.station, s.channel)) {
            const int64_t k = Sim::firstSampleAt(s.rate, run.start);
            reference[s.id].emplace_back(k, k + int64_t(run.values.size()));
        }
    const Tally uncut = tally(whole.runs, reference);
    ASSERT_EQ(uncut.failures, "");
    ASSERT_EQ(uncut.maxCopies, 1);
    const size_t records =
        size_t(std::count_if(packets.begin(), packets.end(), [](const Packet &p) { return p.id; }));
    ASSERT_EQ(whole.runs.size(), records) << "one record per data packet";

    std::vector<Session> runs(offsets.size());
    std::atomic<size_t> next(0);
    std::vector<std::thread> workers;
    for (size_t w = 0; w < Parallel; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < offsets.size();) runs[i] = runSession(long(offsets[i]));
        });
    for (std::thread &worker : workers) worker.join();

    Tally total;
    int reconnected = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        SCOPED_TRACE(testing::Message()
                     << "cut after " << offsets[i] << " of " << session.size() << " bytes");
        const Session &run = runs[i];
        const Tally t = tally(run.runs, reference);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(run.reconnected) << run.requests;
        EXPECT_EQ(t.failures, "");
        EXPECT_EQ(t.lostSamples, 0);
        EXPECT_LE(t.maxCopies, 2);
        EXPECT_EQ(t.wholeRepeats, 0);
        reconnected += run.reconnected;
        total.lostSamples += t.lostSamples;
        total.lostRecords += t.lostRecords;
        total.repeatedRecords += t.repeatedRecords;
        total.wholeRepeats += t.wholeRepeats;
        total.maxCopies = std::max(total.maxCopies, t.maxCopies);
    }
    std::cout << "fault sweep: " << offsets.size() << " cuts between bytes " << offsets.front() << " and "
              << offsets.back() << " of a " << session.size() << "-byte session of " << whole.runs.size()
              << " records; " << reconnected << " reconnected; records lost " << total.lostRecords
              << ", samples lost " << total.lostSamples << "; records repeated whole " << total.wholeRepeats
              << ", records that repeat the start of one forwarded before "
              << total.repeatedRecords - total.wholeRepeats
              << " (most copies of a sample: " << total.maxCopies << ")\n";
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
