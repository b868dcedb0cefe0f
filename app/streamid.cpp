// Stream ID pieces and wildcard detection.
#include "app/streamid.h"

#include <boost/algorithm/string.hpp>

namespace Orvik {
namespace VARN {

std::vector<std::string> splitAtEveryDot(const std::string &streamID) {
    std::vector<std::string> pieces;
    // Adjacent dots are not merged by default, which keeps the empty location; an empty text gives
    // one empty piece.
    boost::split(pieces, streamID, boost::is_any_of("."));
    return pieces;
}

bool hasWildcard(const std::string &pattern) { return pattern.find_first_of("*?") != std::string::npos; }

bool hasControlCharacter(const std::string &text) {
    // Plain char may be signed: without the cast, bytes from 128 up would be negative and count as
    // control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    return false;
}

}  // namespace VARN
}  // namespace Orvik
