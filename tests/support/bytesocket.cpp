// Serving scripted bytes.
#include "tests/support/bytesocket.h"

#include <algorithm>
#include <cstring>

namespace Orvik {
namespace VARN {
namespace Testing {

int ByteSocket::read(char *dest, int n) {
    size_t count = std::min({size_t(n), size_t(chunk), left()});
    std::memcpy(dest, bytes.data() + position, count);
    position += count;
    return int(count);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
