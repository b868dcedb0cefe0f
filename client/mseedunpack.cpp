// The padded copy under libmseed's record parser.
#include "client/mseedunpack.h"

#include <cstring>
#include <vector>

namespace Orvik {
namespace VARN {

namespace {

// A blockette starts within the record and is at most 65535 bytes long (blockette 2000 gives its
// own 16-bit length), so no read of libmseed's ends further behind the record than this.
constexpr size_t ReadPastEnd = 65536;

}  // namespace

int unpackRecord(const char *record, size_t size, MSRecord **parsed, bool decode) {
    static thread_local std::vector<char> copy;
    copy.assign(size + ReadPastEnd, '\0');
    if (size) std::memcpy(copy.data(), record, size);
    return msr_unpack(copy.data(), static_cast<int>(size), parsed, decode, 0);
}

}  // namespace VARN
}  // namespace Orvik
