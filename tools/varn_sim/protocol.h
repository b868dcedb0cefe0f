// The server side of VARN framing: a 6-byte header (request ID uint16 LE, payload size int32 LE)
// before every payload, and the text responses that go under request ID 0.
#pragma once

#include <cstdint>
#include <string>

namespace Orvik {
namespace VARN {
namespace Sim {

/// The 6 header bytes; `size` is sent as it is, negative sizes included.
std::string packetHeader(uint16_t id, int32_t size);

/// Header and payload.
std::string packet(uint16_t id, const std::string &payload);

/// A request-ID-0 packet of one text line; the line feed is added.
std::string responseLine(const std::string &line);

/// The request state line that announces a stream: "ID:7, SID:XX.STA1..HHZ, " + description.
std::string announceLine(int id, const std::string &streamID, const std::string &description);

/// The response that ends a stream: a request list with the negative ID.
std::string endOfStream(int id, const std::string &streamID);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
