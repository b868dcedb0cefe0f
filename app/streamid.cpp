// Stream ID pieces and wildcard detection.
#include "app/streamid.h"

#include <boost/algorithm/string.hpp>

namespace Orvik {
namespace VARN {

std::vector<std::string> splitAtEveryDot(const std::string &streamID) {
    std::vector<std::string> pieces;
    boost::split(pieces, streamID, boost::is_any_of("."));
    return pieces;
}

bool hasWildcard(const std::string &pattern) { return pattern.find_first_of("*?") != std::string::npos; }

}  // namespace VARN
}  // namespace Orvik
