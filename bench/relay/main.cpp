// relay: the least work per record that a SeedLink plugin for a VARN server can do, the yardstick of
// varn_plugin's throughput. It sends the plugin's request block for one stream pattern, reads the
// socket in blocks of 512 bytes, cuts the packets by their 6-byte header and writes each data packet
// as one plugin-channel packet (60-byte header and payload in one write to descriptor 63). It leaves
// the names and times empty: it stands for the I/O of a record, not for its content. The one thing it
// does to a record is what the channel cannot do without: for the unpacked path it decodes the
// samples, with the project's fastest decoder (our Steim decoder; libmseed for other encodings).
#include <endian.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/relay/framer.h"
#include "client/libmseedlog.h"
#include "client/mseedunpack.h"
#include "client/socket.h"
#include "client/steimdecoder.h"
#include "seedlink/plugin.h"

using namespace Orvik::VARN;

namespace {

/// What each data packet becomes on the channel.
enum class Format {
    MiniSEED,  ///< an MSEEDRecord packet with the 512 record bytes
    Unpacked,  ///< a RawWithTime packet with the record's samples decoded
    Raw        ///< a RawWithTime packet with the samples that follow the 12-byte time of a RAW packet
};

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 18002;
    std::string stream;
    std::string time;  ///< the start in the request's TIME form, "Y,M,D,h,m,s"; empty for none
    Format format = Format::MiniSEED;
};

constexpr int BlockSize = 512;
constexpr int RecordSize = PluginRecordSize;
constexpr size_t RawTimeSize = 12;
constexpr size_t MaxPayload = 1 << 20;

int usage() {
    std::fputs(
        "Usage: relay --port N --stream PATTERN [--host ADDR] [--begin 'YYYY-MM-DD HH:MM:SS']\n"
        "             [--format mseed|unpacked|raw]\n"
        "Requests PATTERN from the VARN server and writes every data packet to descriptor 63.\n",
        stderr);
    return 1;
}

bool parseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        int y, mo, d, h, mi, s;
        if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            options.port = uint16_t(std::stoi(value));
        } else if (name == "--stream") {
            options.stream = value;
        } else if (name == "--begin" &&
                   std::sscanf(value.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6) {
            options.time = std::to_string(y) + "," + std::to_string(mo) + "," + std::to_string(d) + "," +
                           std::to_string(h) + "," + std::to_string(mi) + "," + std::to_string(s);
        } else if (name == "--format" && (value == "mseed" || value == "unpacked" || value == "raw")) {
            options.format = value == "mseed" ? Format::MiniSEED
                             : value == "raw" ? Format::Raw
                                              : Format::Unpacked;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.stream.empty();
}

/// Writes all `size` bytes to the channel, continuing a partial write; false when a write fails.
bool writeChannel(const char *data, size_t size) {
    while (size > 0) {
        ssize_t written = write(PluginChannelFd, data, size);
        if (written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

/// A 16-bit field of a miniSEED record's header, in whichever byte order its year reads sensibly.
uint16_t headerField(const char *record, int offset) {
    uint16_t year, value;
    std::memcpy(&year, record + 20, 2);
    std::memcpy(&value, record + offset, 2);
    bool little = le16toh(year) >= 1900 && le16toh(year) <= 2100;
    return little ? le16toh(value) : be16toh(value);
}

/// Offset of the record's blockette 1000 among its first two blockettes; 0 when it is not there.
int blockette1000(const char *record) {
    int at = headerField(record, 46);
    for (int i = 0; i < 2 && at >= 48 && at + 8 <= RecordSize; ++i, at = headerField(record, at + 2))
        if (headerField(record, at) == 1000) return at;
    return 0;
}

/// Decodes the samples of a 512-byte record into `samples` (room for PluginMaxSamples); their count,
/// 0 when there are none or more than a packet takes. Steim records whose blockette 1000 comes first
/// or second go to our decoder, as the plugin's do, and every other record to libmseed.
int decodeRecord(char *record, int32_t *samples) {
    const int count = headerField(record, 30);
    if (count == 0 || count > PluginMaxSamples) return 0;
    const int at = blockette1000(record);
    if (at && (record[at + 4] == 10 || record[at + 4] == 11)) {
        SteimFrames frames;
        frames.kind = record[at + 4] == 10 ? Steim::One : Steim::Two;
        frames.bigEndian = int8_t(record[at + 5]) > 0;
        frames.dataOffset = headerField(record, 44);
        frames.sampleCount = count;
        return decodeSteimFrames(record, RecordSize, frames, samples) ? count : 0;
    }
    MSRecord *parsed = nullptr;
    int decoded = 0;
    if (unpackRecord(record, RecordSize, &parsed, true) == MS_NOERROR && parsed->sampletype == 'i' &&
        parsed->numsamples > 0 && parsed->numsamples <= PluginMaxSamples) {
        decoded = int(parsed->numsamples);
        std::memcpy(samples, parsed->datasamples, size_t(decoded) * 4);
    }
    if (parsed) msr_free(&parsed);
    return decoded;
}

class Relay {
public:
    explicit Relay(Format format) : format(format), packet(PluginHeaderSize + PluginMaxSamples * 4, 0) {
        silenceLibmseedLog();
    }

    /// One packet of the session; false when the session is over (ended, refused or broken).
    bool handle(uint16_t id, char *payload, size_t size) {
        if (id == 0) return response(std::string(payload, size));
        if (!answered) return fail("data before the answer to the request");
        switch (format) {
            case Format::MiniSEED:
                if (size != RecordSize) return true;
                return send(MSEEDRecord, payload - PluginHeaderSize, RecordSize, RecordSize);
            case Format::Unpacked: {
                if (size != RecordSize) return true;
                // Straight behind the room for the channel header, so that one write takes both.
                int32_t *samples = reinterpret_cast<int32_t *>(packet.data() + PluginHeaderSize);
                const int count = decodeRecord(payload, samples);
                if (count == 0) return true;
                return send(RawWithTime, packet.data(), count, size_t(count) * 4);
            }
            case Format::Raw: {
                size_t bytes = size < RawTimeSize ? 0 : size - RawTimeSize;
                if (bytes == 0 || bytes > PluginMaxSamples * 4) return true;
                return send(RawWithTime, payload + RawTimeSize - PluginHeaderSize, int(bytes / 4), bytes);
            }
        }
        return true;
    }

    /// True once the server has sent EOD.
    bool complete() const { return ended; }

private:
    bool response(const std::string &text) {
        if (!answered) {
            answered = text.compare(0, 9, "STATUS OK") == 0;
            return answered || fail(("request refused: " + text).c_str());
        }
        ended = ("\n" + text).find("\nEOD\n") != std::string::npos;
        return !ended;
    }

    /// Puts a header in the `PluginHeaderSize` bytes at `packet` and writes it with the `bytes` of
    /// payload that follow it.
    bool send(PluginPacketType type, char *packet, int dataSize, size_t bytes) {
        PluginHeader header;
        std::memset(&header, 0, sizeof(header));
        header.packetType = type;
        header.dataSize = dataSize;
        std::memcpy(packet, &header, sizeof(header));
        return writeChannel(packet, PluginHeaderSize + bytes) || fail("the channel is broken");
    }

    bool fail(const char *why) {
        std::fprintf(stderr, "relay: %s\n", why);
        return false;
    }

    const Format format;
    std::vector<char> packet;  ///< the channel header, then the decoded samples
    bool answered = false;
    bool ended = false;
};

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return usage();
    Socket socket;
    if (socket.connect(options.host, options.port) != Socket::Success) {
        std::fprintf(stderr, "relay: cannot connect to %s:%u\n", options.host.c_str(), options.port);
        return 1;
    }
    std::string stream = "STREAM ADD " + options.stream + "\nTIME " + options.time + ":\n";
    for (const char *line : {"BEGIN REQUEST\n", "OUTOFORDER ON\n", stream.c_str(), "END\n"})
        socket.send(line);

    Relay relay(options.format);
    Bench::Framer framer(PluginHeaderSize, MaxPayload);
    auto handle = [&relay](uint16_t id, char *payload, size_t size) {
        return relay.handle(id, payload, size);
    };
    char block[BlockSize];
    for (;;) {
        int count = socket.read(block, BlockSize);
        if (count <= 0 || !framer.feed(block, size_t(count), handle)) break;
    }
    if (!relay.complete()) std::fputs("relay: the session ended before EOD\n", stderr);
    return relay.complete() ? 0 : 1;
}
