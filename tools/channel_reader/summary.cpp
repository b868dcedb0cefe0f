// Counting packets per station and channel, and the two forms of the table.
#include "tools/channel_reader/summary.h"

#include <cstdio>

#include "tools/channel_reader/packetformat.h"

namespace Orvik {
namespace VARN {

// The map creates a zeroed row at the first packet of a station and channel, so a pair shows up in
// the tables only after a packet came for it.
void Summary::add(const ChannelPacket &packet) {
    Counts &counts =
        rows[{ChannelPacket::name(packet.header.station), ChannelPacket::name(packet.header.channel)}];
    ++counts.packets;
    const int32_t type = packet.header.packetType;
    // A record's samples are not counted: after three raw packets of 100 samples and two records,
    // the row reads 5 packets, 300 samples, 2 records.
    if (type == RawWithTime || type == RawContinued) counts.samples += uint64_t(packet.sampleCount());
    if (type == MSEEDRecord) ++counts.records;
}

std::string Summary::table() const {
    char line[160];
    std::snprintf(line, sizeof(line), "%-12s %-12s %10s %12s %10s\n", "station", "channel", "packets",
                  "samples", "records");
    std::string text = line;
    for (const auto &[key, counts] : rows) {
        const std::string station = escapeText(key.first), channel = escapeText(key.second);
        // A dash keeps the column filled for an empty name; a name longer than 12 characters
        // pushes the rest of its row to the right.
        std::snprintf(
            line, sizeof(line), "%-12s %-12s %10llu %12llu %10llu\n", station.empty() ? "-" : station.c_str(),
            channel.empty() ? "-" : channel.c_str(), static_cast<unsigned long long>(counts.packets),
            static_cast<unsigned long long>(counts.samples), static_cast<unsigned long long>(counts.records));
        text += line;
    }
    return text;
}

std::string Summary::json() const {
    std::string text = "{\"summary\":[";
    bool first = true;
    for (const auto &[key, counts] : rows) {
        // The comma goes before each object but the first, so no rows gives an empty array.
        text += std::string(first ? "" : ",") + "{\"station\":" + jsonString(key.first) +
                ",\"channel\":" + jsonString(key.second) + ",\"packets\":" + std::to_string(counts.packets) +
                ",\"samples\":" + std::to_string(counts.samples) +
                ",\"records\":" + std::to_string(counts.records) + "}";
        first = false;
    }
    return text + "]}\n";
}

}  // namespace VARN
}  // namespace Orvik
