#include "client/framing.h"

#include <ios>

#include "client/bulkread.h"

namespace Orvik {
namespace VARN {

bool readPacketHeader(std::streambuf &in, PacketHeader &header) {
    unsigned char bytes[PacketHeader::Size];
    if (readBytes(in, reinterpret_cast<char *>(bytes), PacketHeader::Size) != PacketHeader::Size)
        return false;
    header = PacketHeader::decode(bytes);
    return true;
}

LineResult readResponseLine(std::streambuf &in, int payloadLeft, char *line, int capacity, int &taken) {
    const int maxStored = capacity - 1;
    int stored = 0;
    taken = 0;
    for (;;) {
        const int c = in.sgetc();
        if (c == std::char_traits<char>::eof()) break;
        if (c == '\n') {
            in.sbumpc();
            line[stored] = '\0';
            taken = stored + 1;
            return LineResult::Line;
        }
        if (stored == maxStored) return LineResult::TooLong;
        in.sbumpc();
        line[stored++] = char(c);
    }
    // A last line may end with the payload instead of a line feed; a line that the connection ends
    // before the payload's end is cut off, and the connection is lost, not the framing broken.
    line[stored] = '\0';
    if (stored < payloadLeft) return LineResult::Cut;
    if (stored == 0) return LineResult::Empty;
    taken = stored;
    return LineResult::Line;
}

bool skipBytes(std::streambuf &in, int n) {
    return n <= 0 || in.pubseekoff(n, std::ios_base::cur, std::ios_base::in) != std::streampos(-1);
}

}  // namespace VARN
}  // namespace Orvik
