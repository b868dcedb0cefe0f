// The scripted wire under the socket stream buffer.
#include "fuzz/support/wirestream.h"

namespace Orvik {
namespace VARN {
namespace Fuzzing {

WireStream::WireStream(const std::string &bytes, size_t chunk) {
    if (chunk == 0) chunk = 1;
    for (size_t at = 0; at < bytes.size(); at += chunk) socket.addChunk(bytes.substr(at, chunk));
    buf.setSocket(&socket);
}

std::string WireStream::rest() {
    buf.setReadLimit(-1);
    std::string text;
    char block[512];
    std::streamsize n;
    while ((n = buf.sgetn(block, sizeof block)) > 0) text.append(block, size_t(n));
    return text;
}

}  // namespace Fuzzing
}  // namespace VARN
}  // namespace Orvik
