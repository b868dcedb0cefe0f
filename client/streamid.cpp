// Stream ID pieces, control characters and the four-part form of the session table.
#include "client/streamid.h"

#include <boost/algorithm/string.hpp>

namespace Orvik {
namespace VARN {

std::vector<std::string> splitAtEveryDot(const std::string &streamID) {
    std::vector<std::string> pieces;
    // Adjacent dots are not merged by default, so there is one piece more than there are dots:
    // "A..B" gives three, an empty text one empty piece.
    boost::split(pieces, streamID, boost::is_any_of("."));
    return pieces;
}

std::string normalStreamID(const SessionTableItem &item) {
    std::string text;
    text.reserve(item.net.size() + item.sta.size() + item.loc.size() + item.cha.size() + 3);
    return text.append(item.net)
        .append(1, '.')
        .append(item.sta)
        .append(1, '.')
        .append(item.loc)
        .append(1, '.')
        .append(item.cha);
}

std::string normalStreamID(const std::string &streamID) {
    SessionTableItem item;
    item.streamID = streamID;
    // The split must succeed before the other overload joins the item's codes; the NUL test comes
    // first and skips it.
    if (streamID.find('\0') != std::string::npos || !item.splitStreamID()) return streamID;
    return normalStreamID(item);
}

bool hasControlCharacter(const std::string &text) {
    // Where char is signed, bytes from 128 up are negative and would pass for control characters
    // without the cast, so UTF-8 text would be refused.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    return false;
}

}  // namespace VARN
}  // namespace Orvik
