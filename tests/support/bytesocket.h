// A socket stand-in that serves fixed bytes a few at a time, so that the socket stream buffer over it
// behaves as over a slow connection without any network.
#pragma once

#include <string>

#include "client/socketbuf.h"

namespace Orvik {
namespace VARN {
namespace Testing {

class ByteSocket {
public:
    /// Serves `bytes`, at most `chunk` per read, then reports a close by the peer.
    explicit ByteSocket(std::string bytes, int chunk = 7) : bytes(std::move(bytes)), chunk(chunk) {}

    /// Bytes copied, 0 once all were served.
    int read(char *dest, int n);
    /// Takes every byte and forgets it.
    int write(const char *, int n) { return n; }
    /// Bytes not yet served.
    size_t left() const { return bytes.size() - position; }

private:
    std::string bytes;
    size_t position = 0;
    int chunk;
};

/// The socket stream buffer as the packet loop uses it, over a ByteSocket.
using ByteStream = socketbuf<ByteSocket, 512>;

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
