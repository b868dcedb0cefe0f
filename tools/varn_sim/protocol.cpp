/*
 * Builds the byte strings the simulator sends, without sending them. Whatever carries a header
 * gets it from packetHeader(), which uses the client's own PacketHeader encoding, while
 * announceLine() returns bare text that the caller must wrap in a packet.
 */
#include "tools/varn_sim/protocol.h"

#include "client/packetheader.h"

namespace Orvik {
namespace VARN {
namespace Sim {

std::string packetHeader(uint16_t id, int32_t size) {
    PacketHeader header;
    header.requestID = id;
    header.payloadSize = size;
    unsigned char bytes[PacketHeader::Size];
    header.encode(bytes);
    return std::string(reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

std::string packet(uint16_t id, const std::string &payload) {
    return packetHeader(id, static_cast<int32_t>(payload.size())) + payload;
}

std::string responseLine(const std::string &line) { return packet(0, line + "\n"); }

std::string announceLine(int id, const std::string &streamID, const std::string &description) {
    return "ID:" + std::to_string(id) + ", SID:" + streamID + ", " + description + "\n";
}

// For ID 7 the list holds the single entry "ID:-7" with its stream ID.
std::string endOfStream(int id, const std::string &streamID) {
    return packet(0, "REQUESTS\nID:-" + std::to_string(id) + ", SID:" + streamID + "\nEND\n");
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
