// Fuzz target for the whole packet loop: a byte stream as a server sends it (the handshake answer,
// responses, data packets) comes through a scripted socket into App's loop, with the plugin channel on
// a pipe. Whatever the stream holds, the loop ends, the channel carries whole packets only, every
// miniSEED record on it came from the stream, and the journal written at the end reads back.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <vector>

#include "client/sleep.h"
#include "fuzz/support/fuzzinput.h"
#include "fuzz/support/scratchfile.h"
#include "seedlink/channeldecoder.h"
#include "tests/support/appprobe.h"
#include "tests/support/journalfile.h"
#include "tests/support/scriptedsocket.h"

using namespace Orvik::VARN;

namespace {

// More than the channel packets of the largest input (-max_len in packetloop_fuzz.options), so that
// the plugin never blocks on the pipe that nobody reads while it runs.
constexpr int ChannelCapacity = 1 << 20;

// 0001-01-01T00:00:00Z and the last microsecond of 9999.
const Time FirstFourDigitYear(-62135596800L, 0L), LastFourDigitYear(253402300799L, 999999L);

// Streams of location 00 are unpacked, all others passed as they are.
const char *const StreamFile = "XX.*.*.* 00.*\n";

std::vector<Testing::ScriptedSocket::Chunk> reads(const std::string &stream, size_t size) {
    std::vector<Testing::ScriptedSocket::Chunk> chunks;
    for (size_t at = 0; at < stream.size(); at += size) chunks.push_back(stream.substr(at, size));
    return chunks;
}

// The channel's read end, with descriptor 63 as its write end.
int openChannel() {
    int fds[2];
    FUZZ_CHECK(pipe2(fds, O_CLOEXEC) == 0);
    FUZZ_CHECK(fcntl(fds[1], F_SETPIPE_SZ, ChannelCapacity) >= ChannelCapacity);
    FUZZ_CHECK(dup2(fds[1], PluginChannelFd) == PluginChannelFd);
    close(fds[1]);
    return fds[0];
}

/// Everything waiting in the channel, read without waiting: SeedLink takes all that the plugin wrote
/// before the journal is written, so that the journal may claim every record.
std::string drainChannel(int readEnd) {
    const int flags = fcntl(readEnd, F_GETFL);
    FUZZ_CHECK(fcntl(readEnd, F_SETFL, flags | O_NONBLOCK) == 0);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(readEnd, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, size_t(n));
    FUZZ_CHECK(fcntl(readEnd, F_SETFL, flags) == 0);
    return bytes;
}

void checkChannel(const std::string &bytes, const std::string &stream) {
    // The decoder reads a descriptor: the bytes go into a file in memory.
    const int fd = memfd_create("channel", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
               lseek(fd, 0, SEEK_SET) == 0);
    ChannelDecoder decoder(fd);
    ChannelPacket packet;
    DecodeStatus status;
    while ((status = decoder.next(packet)) == DecodeStatus::Packet) {
        if (packet.header.packetType != MSEEDRecord) continue;
        const std::string record(reinterpret_cast<const char *>(packet.payload), packet.payloadSize);
        FUZZ_CHECK(stream.find(record) != std::string::npos);
    }
    FUZZ_CHECK(status == DecodeStatus::End);
    close(fd);
}

// The journal reads back to the states written, but for end times whose year the text form cannot
// carry in four digits (a RAW time prefix from the wire can lie anywhere in 64 bits of seconds) and for
// stream IDs with white space or wildcards, which the journal leaves out.
void checkJournal(const std::string &journal, const std::map<std::string, Time> &states) {
    const StateTable reread = Testing::readJournal(journal);
    for (const auto &state : states) {
        const auto back = reread.find(state.first);
        if (back != reread.end())
            FUZZ_CHECK(back->second == state.second);
        else
            FUZZ_CHECK(state.second < FirstFourDigitYear || state.second > LastFourDigitYear ||
                       std::any_of(state.first.begin(), state.first.end(),
                                   [](char c) { return std::isspace((unsigned char)c); }) ||
                       state.first.find_first_of("*?") != std::string::npos);
    }
    FUZZ_CHECK(reread.size() <= states.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string streams = Fuzzing::scratchPath("streams"),
                             journal = Fuzzing::scratchPath("journal");
    static const bool written = Fuzzing::writeScratch(streams, StreamFile);
    FUZZ_CHECK(written);
    // The 5-second waits between connections would make every run that reconnects last seconds: here
    // the pause returns at once. The loops still poll their exit flag as they would.
    SetSleepHandler([](long) {});
    unlink(journal.c_str());

    Fuzzing::FuzzInput input(data, size);
    const uint8_t readSize = input.take<uint8_t>();
    const std::string stream = input.rest();

    const int channel = openChannel();
    std::string bytes;
    {
        Testing::AppProbe app(
            {"-f", streams, "-j", journal, "-I", "127.0.0.1", "--begin", "2024-01-01 00:00:00"});
        FUZZ_CHECK(app.init());
        auto socket = std::make_shared<Testing::ScriptedSocket>(false);
        socket->queueConnect(Socket::Success, reads(stream, readSize ? readSize : 512));
        // Once the server has said all it has, the operator stops the plugin.
        socket->setOnExhausted([&app] { app.exit(0); });
        app.socket = socket;
        app.socketBuf.setSocket(socket.get());
        app.run();
        bytes = drainChannel(channel);
        app.done();

        checkJournal(journal, app.states);
    }
    close(PluginChannelFd);
    bytes += drainChannel(channel);
    checkChannel(bytes, stream);
    close(channel);
    return 0;
}
