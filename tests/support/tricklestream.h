// The socket stream buffer over a scripted socket that delivers given bytes a few at a time, so that
// records are read as from a slow connection, with the socket buffer's own skipping and read limit.
#pragma once

#include <cstddef>
#include <string>

#include "client/socket.h"
#include "client/socketbuf.h"
#include "tests/support/scriptedsocket.h"

namespace Orvik {
namespace VARN {
namespace Testing {

class TrickleStream {
public:
    /// Serves `bytes` in reads of at most `chunk` bytes, then reports a close by the peer.
    explicit TrickleStream(const std::string &bytes, size_t chunk = 7);
    TrickleStream(const TrickleStream &) = delete;
    TrickleStream &operator=(const TrickleStream &) = delete;

    /// The stream buffer as the packet loop uses it.
    socketbuf<Socket, 512> buf;

private:
    ScriptedSocket socket;
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
