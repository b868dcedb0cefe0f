// Reading the server's packet framing from the socket stream buffer: headers, response lines and
// the skipping of payload bytes that no handler took.
#include <ios>

#include "app/app.h"

namespace Orvik {
namespace VARN {

bool App::readPacketHeader(uint16_t &requestID, int32_t &size) {
    unsigned char id[2], length[4];
    if (socketBuf.sgetn(reinterpret_cast<char *>(id), 2) != 2 ||
        socketBuf.sgetn(reinterpret_cast<char *>(length), 4) != 4)
        return false;
    requestID = uint16_t(id[0] | id[1] << 8);
    size = int32_t(uint32_t(length[0]) | uint32_t(length[1]) << 8 | uint32_t(length[2]) << 16 |
                   uint32_t(length[3]) << 24);
    return true;
}

int App::readLine(int payloadLeft) {
    const int maxStored = int(sizeof(lineBuffer)) - 1;
    int stored = 0;
    for (;;) {
        const int c = socketBuf.sgetc();
        if (c == std::char_traits<char>::eof()) break;
        if (c == '\n') {
            socketBuf.sbumpc();
            lineBuffer[stored] = '\0';
            return stored + 1;
        }
        if (stored == maxStored) return 0;
        socketBuf.sbumpc();
        lineBuffer[stored++] = char(c);
    }
    // A last line may end with the payload instead of a line feed; a line that the connection ends
    // before the payload's end is cut off, and the connection is lost, not the framing broken.
    lineBuffer[stored] = '\0';
    return stored < payloadLeft ? -1 : stored;
}

int App::unreadPayload() {
    const int limit = socketBuf.readLimit();
    return limit < 0 ? limit : limit + int(socketBuf.in_avail());
}

bool App::skip(int n) {
    return n <= 0 || socketBuf.pubseekoff(n, std::ios_base::cur, std::ios_base::in) != std::streampos(-1);
}

}  // namespace VARN
}  // namespace Orvik
