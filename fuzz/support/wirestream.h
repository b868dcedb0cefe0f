// The bytes of one packet as the packet loop reads them: through the real socket stream buffer over a
// scripted socket that delivers them in reads of a chosen size, with the read limit set to the payload.
#pragma once

#include <string>

#include "client/socketbuf.h"
#include "tests/support/scriptedsocket.h"

namespace Orvik {
namespace VARN {
namespace Fuzzing {

class WireStream {
public:
    /// `bytes` arrive in socket reads of at most `chunk` bytes (at least 1); after them the peer closes.
    WireStream(const std::string &bytes, size_t chunk);

    socketbuf<Socket, 512> &buffer() { return buf; }
    /// Limits reading to the `size` bytes of a payload, as the packet loop does after a header.
    void limit(int size) { buf.setReadLimit(size); }
    /// Bytes of the current payload not read yet: what the packet loop would skip.
    int unread() { return buf.readLimit() + int(buf.in_avail()); }
    /// Lifts the limit and reads everything that is left, as the next packet's reader would.
    std::string rest();

private:
    Testing::ScriptedSocket socket;
    socketbuf<Socket, 512> buf;
};

}  // namespace Fuzzing
}  // namespace VARN
}  // namespace Orvik
