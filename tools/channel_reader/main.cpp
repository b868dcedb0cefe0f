// channel_reader: stands in for the SeedLink server and shows what a plugin writes to its channel.
// Reads packets from standard input until its end: varn_plugin ... 63>&1 | channel_reader
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "seedlink/channeldecoder.h"
#include "tools/channel_reader/packetformat.h"
#include "tools/channel_reader/summary.h"

using namespace Orvik::VARN;

namespace {

// Exit statuses.
constexpr int EndOfInput = 0, UsageOrOutputError = 1, MalformedInput = 2;

const char *const Usage =
    "Usage: channel_reader [--json] [--summary] [--mseed-out FILE]\n"
    "Reads SeedLink plugin-channel packets from standard input until its end and prints one line per "
    "packet.\n"
    "  --json            one JSON object per line, with every sample\n"
    "  --summary         end with a table of packets, samples and records per station and channel\n"
    "  --mseed-out FILE  append every miniSEED record to FILE\n"
    "  -h, --help        print this text\n"
    "Exit status: 0 at the end of the input, 1 for a usage or output error, 2 for a malformed packet.\n";

// An empty mseedOut means that no record file is written, which is why the parser refuses an empty
// name.
struct Options {
    bool json = false;
    bool summary = false;
    std::string mseedOut;
};

/// Fills `options` from the arguments; false (with a message) for a wrong one. `help` asks for the usage.
bool parseArguments(int argc, char **argv, Options &options, bool &help) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--summary") {
            options.summary = true;
        } else if (argument == "-h" || argument == "--help") {
            // Parsing goes on after the help flag, so a wrong argument further on still ends in
            // the usage error and status 1.
            help = true;
        } else if (argument.rfind("--mseed-out=", 0) == 0 && argument.size() > 12) {
            // rfind from position 0 can match only at the start, which makes it a prefix test. The
            // prefix is 12 characters long, so "--mseed-out=a.ms" gives "a.ms".
            options.mseedOut = argument.substr(12);
        } else if (argument == "--mseed-out" && i + 1 < argc && *argv[i + 1]) {
            // The increment steps over the file name, which the loop would otherwise read as an
            // argument of its own.
            options.mseedOut = argv[++i];
        } else if (argument == "--mseed-out" || argument == "--mseed-out=") {
            std::fprintf(stderr, "channel_reader: --mseed-out needs a file name\n");
            return false;
        } else {
            std::fprintf(stderr, "channel_reader: unknown argument '%s'\n", argument.c_str());
            return false;
        }
    }
    return true;
}

// A single write may take fewer bytes than asked, as on a pipe, so the loop moves on by what was
// taken until nothing is left. A call interrupted by a signal is repeated; other failures return
// false with part of the data possibly written.
bool writeAll(int fd, const unsigned char *bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    bool help;
    if (!parseArguments(argc, argv, options, help)) {
        std::fputs(Usage, stderr);
        return UsageOrOutputError;
    }
    if (help) {
        std::fputs(Usage, stdout);
        return EndOfInput;
    }
    int mseedOut = -1;
    if (!options.mseedOut.empty()) {
        // Opened before the first packet is read, so a bad path fails without using up input.
        // O_APPEND keeps the records of earlier runs.
        mseedOut = open(options.mseedOut.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (mseedOut < 0) {
            std::fprintf(stderr, "channel_reader: cannot open %s: %s\n", options.mseedOut.c_str(),
                         strerror(errno));
            return UsageOrOutputError;
        }
    }

    ChannelDecoder decoder(STDIN_FILENO);
    Summary summary;
    // One object is filled anew on each turn, so a packet has to be printed, stored and counted
    // before next() is called again.
    static ChannelPacket packet;
    DecodeStatus status;
    // The loop ends at the end of the input as well as at a malformed packet. The status outlives
    // it so that the code below can tell the two apart.
    while ((status = decoder.next(packet)) == DecodeStatus::Packet) {
        const RecordView record = viewRecord(packet);
        const std::string line = (options.json ? jsonLine(packet, record) : textLine(packet, record)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Only the packet type decides here: a record whose header could not be read is still
        // stored, byte for byte.
        if (mseedOut >= 0 && packet.header.packetType == MSEEDRecord &&
            !writeAll(mseedOut, packet.payload, packet.payloadSize)) {
            std::fflush(stdout);
            std::fprintf(stderr, "channel_reader: cannot write %s: %s\n", options.mseedOut.c_str(),
                         strerror(errno));
            return UsageOrOutputError;
        }
        summary.add(packet);
    }
    // The summary comes before the check of the decoder's status, so after a malformed packet it
    // still covers the packets before it.
    if (options.summary) {
        const std::string table = options.json ? summary.json() : summary.table();
        std::fwrite(table.data(), 1, table.size(), stdout);
    }
    // Output still held in stdio's buffer is written here, and a failure gives status 1 even if
    // the input was malformed too.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "channel_reader: cannot write the standard output: %s\n", strerror(errno));
        return UsageOrOutputError;
    }
    if (mseedOut >= 0) close(mseedOut);
    if (status != DecodeStatus::End) {
        std::fprintf(stderr, "channel_reader: %s\n", decoder.error().c_str());
        return MalformedInput;
    }
    return EndOfInput;
}
