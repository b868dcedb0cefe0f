// Text and JSON lines of decoded plugin-channel packets.
#include "tools/channel_reader/packetformat.h"

#include <cstdio>
#include <ctime>

#include "client/datetime.h"

namespace Orvik {
namespace VARN {

namespace {

/// Raw packets show this many samples on their text line.
constexpr int SamplesShown = 5;

// Tells an unset time, with all fields zero, from one that is merely out of range.
bool isZero(const PluginTime &t) {
    return !t.year && !t.yday && !t.hour && !t.minute && !t.second && !t.usec;
}

/// The channel time as epoch seconds, false when its fields are no UTC time.
bool epochSeconds(const PluginTime &t, int64_t &seconds) {
    // Year and day start at 1, so the all-zero time fails here as well. A leap second, 60, is
    // refused.
    if (t.year < 1 || t.year > 9999 || t.yday < 1 || t.yday > 366 || t.hour < 0 || t.hour > 23 ||
        t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 || t.usec < 0 || t.usec > 999999)
        return false;
    // The month stays 0, January, so day 60 of 2024 goes in as 60 January and comes out as 29
    // February.
    struct tm date = {};
    date.tm_year = t.year - 1900;
    date.tm_mday = t.yday;  // timegm carries the day of the year into the months
    time_t day = timegm(&date);
    struct tm check;
    // Converting back exposes the overflow: day 366 of 2023 becomes 1 January 2024, and the year
    // no longer agrees.
    if (!gmtime_r(&day, &check) || check.tm_year != t.year - 1900) return false;  // day 366 of a common year
    seconds = int64_t(day) + t.hour * 3600 + t.minute * 60 + t.second;
    return true;
}

/// The time's ISO form; "-" for the unset time, the raw fields when they are no UTC time.
std::string timeText(const PluginTime &t) {
    // Set only if epochSeconds succeeds, so it must not be read after a false result.
    int64_t seconds;
    if (epochSeconds(t, seconds)) return isoTime(seconds, t.usec);
    if (isZero(t)) return "-";
    // Six numbers of up to 11 characters, with the word, brackets and commas, need 81 bytes
    // including the final zero.
    char text[96];
    std::snprintf(text, sizeof(text), "invalid(%d,%d,%d,%d,%d,%d)", int(t.year), int(t.yday), int(t.hour),
                  int(t.minute), int(t.second), int(t.usec));
    return text;
}

bool isRaw(const ChannelPacket &packet) {
    return packet.header.packetType == RawWithTime || packet.header.packetType == RawContinued;
}

/// The log payload without the one CR LF that the writer closes it with.
std::string logText(const ChannelPacket &packet) {
    // The length comes from payloadSize, so the payload needs no terminating zero. The size test
    // guards the subtraction, which would wrap around for a text of under two characters.
    std::string text(reinterpret_cast<const char *>(packet.payload), packet.payloadSize);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    return text;
}

// An empty location leaves two dots in a row, as in "NN.STA..BHZ".
std::string streamId(const MSEEDHeader &h) {
    return escapeText(h.network) + "." + escapeText(h.station) + "." + escapeText(h.location) + "." +
           escapeText(h.channel);
}

}  // namespace

// Packets of other types keep readable false and an empty header, so the formatters can take a
// view for each packet.
RecordView viewRecord(const ChannelPacket &packet) {
    RecordView view{false, {}};
    if (packet.header.packetType == MSEEDRecord)
        view.readable = readMSEEDHeader(packet.payload, packet.payloadSize, view.header);
    return view;
}

std::string isoTime(int64_t seconds, int32_t usec) {
    return Time(long(seconds), usec).toString("%FT%T.%6fZ");
}

// Keeps a quoted field on one line of printable ASCII: quotes and backslashes get a backslash,
// other bytes outside 0x20..0x7e become hex, so a line feed turns into \x0a. The loop variable is
// unsigned because a negative char would be widened and print as more than two digits.
std::string escapeText(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += char(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof(hex), "\\u%04x", c);
                    out += hex;
                }
        }
    }
    return out + "\"";
}

// The header fields come first for all packet types, then a part that depends on the type; types
// not handled below end after the size. The caller adds the line feed.
std::string textLine(const ChannelPacket &packet, const RecordView &record) {
    const PluginHeader &h = packet.header;
    std::string line = std::string(packetTypeName(h.packetType)) + " station=\"" +
                       escapeText(ChannelPacket::name(h.station)) + "\" channel=\"" +
                       escapeText(ChannelPacket::name(h.channel)) + "\" time=" + timeText(h.time) +
                       " correction=" + std::to_string(h.timeCorrection) +
                       " quality=" + std::to_string(h.timingQuality) + " size=" + std::to_string(h.dataSize);
    if (isRaw(packet)) {
        line += " samples=" + std::to_string(packet.sampleCount());
        // A colon precedes the first sample and blanks the others: seven samples 1 to 7 give
        // "samples=7: 1 2 3 4 5 ...". With none, the line ends at "samples=0".
        for (int i = 0; i < packet.sampleCount() && i < SamplesShown; ++i)
            line += (i ? " " : ": ") + std::to_string(packet.sample(i));
        if (packet.sampleCount() > SamplesShown) line += " ...";
    } else if (h.packetType == MSEEDRecord) {
        // Returns early because the header's fields hold nothing usable when reading failed.
        if (!record.readable) return line + " record=unreadable";
        line += " record=" + streamId(record.header) +
                " start=" + isoTime(record.header.startSeconds, record.header.startUsec) +
                " samples=" + std::to_string(record.header.sampleCount);
    } else if (h.packetType == LogText) {
        line += " text=\"" + escapeText(logText(packet)) + "\"";
    }
    return line;
}

// Differs from the text line in giving all samples and null for an unset time. An invalid time
// stays a string with its raw fields.
std::string jsonLine(const ChannelPacket &packet, const RecordView &record) {
    const PluginHeader &h = packet.header;
    std::string line = "{\"type\":\"" + std::string(packetTypeName(h.packetType)) +
                       "\",\"station\":" + jsonString(ChannelPacket::name(h.station)) +
                       ",\"channel\":" + jsonString(ChannelPacket::name(h.channel)) +
                       ",\"time\":" + (isZero(h.time) ? "null" : jsonString(timeText(h.time))) +
                       ",\"timeCorrection\":" + std::to_string(h.timeCorrection) +
                       ",\"timingQuality\":" + std::to_string(h.timingQuality) +
                       ",\"dataSize\":" + std::to_string(h.dataSize);
    if (isRaw(packet)) {
        line += ",\"samples\":[";
        for (int i = 0; i < packet.sampleCount(); ++i)
            line += (i ? "," : "") + std::to_string(packet.sample(i));
        line += "]";
    } else if (h.packetType == MSEEDRecord) {
        const MSEEDHeader &r = record.header;
        line += ",\"record\":";
        // Only the chosen branch is evaluated, so an unreadable header is never formatted.
        line += record.readable
                    ? "{\"network\":" + jsonString(r.network) + ",\"station\":" + jsonString(r.station) +
                          ",\"location\":" + jsonString(r.location) +
                          ",\"channel\":" + jsonString(r.channel) +
                          ",\"start\":" + jsonString(isoTime(r.startSeconds, r.startUsec)) +
                          ",\"samples\":" + std::to_string(r.sampleCount) + "}"
                    : "null";
    } else if (h.packetType == LogText) {
        // The payload goes in whole, so a closing CR LF that the text line drops shows here as
        // \r\n.
        line += ",\"text\":" +
                jsonString(std::string(reinterpret_cast<const char *>(packet.payload), packet.payloadSize));
    }
    return line + "}";
}

}  // namespace VARN
}  // namespace Orvik
