// Scripting the bytes in small chunks.
#include "tests/support/tricklestream.h"

namespace Orvik {
namespace VARN {
namespace Testing {

TrickleStream::TrickleStream(const std::string &bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk) socket.addChunk(bytes.substr(at, chunk));
    buf.setSocket(&socket);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
