// Reading the server's packet framing from the socket stream buffer: packet headers, response lines
// and the skipping of payload bytes that no handler took.
#pragma once

#include <streambuf>

#include "client/packetheader.h"

namespace Orvik {
namespace VARN {

/// Reads a header; false when its 6 bytes did not arrive whole.
bool readPacketHeader(std::streambuf &in, PacketHeader &header);

/// What reading one response line gave.
enum class LineResult {
    Line,     ///< a line, ended by a line feed or, for the last one, by its payload's end
    TooLong,  ///< no line feed within the line buffer's capacity
    Empty,    ///< the data ended before the first character where the payload's size allowed that
    Cut,      ///< the data ended inside the payload: the connection ended, not the line
};

/// Reads one line into `line` (zero-terminated, without its line feed; `capacity` bytes including the
/// terminator). `payloadLeft`: bytes of the payload still to come, negative when unknown. `taken`
/// gives the characters consumed, the line feed included, for Line; otherwise 0.
LineResult readResponseLine(std::streambuf &in, int payloadLeft, char *line, int capacity, int &taken);

/// Skips `n` bytes (nothing for n <= 0); false when the data ended first.
bool skipBytes(std::streambuf &in, int n);

/// Bytes of the current payload not yet read from a socket stream buffer; negative when the buffer
/// has no read limit.
template <typename SocketBuffer>
int unreadPayload(SocketBuffer &in) {
    const int limit = in.readLimit();
    return limit < 0 ? limit : limit + int(in.in_avail());
}

}  // namespace VARN
}  // namespace Orvik
