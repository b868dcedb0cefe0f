// Matching of stream IDs against request patterns with the wildcards '*' and '?', shared by the
// plugin's requests and journal and by the simulator that answers them.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {

/// True when `pattern` matches the whole `text`: '*' any run (also empty, '.' included), '?' one
/// character, every other character itself (case counts). No escapes, no classes.
bool matchWildcard(const char *pattern, const char *text);
inline bool matchWildcard(const std::string &pattern, const std::string &text) {
    return matchWildcard(pattern.c_str(), text.c_str());
}
/// True when the text holds '*' or '?', so that as a pattern it may match other texts than itself.
bool hasWildcard(const std::string &pattern);

}  // namespace VARN
}  // namespace Orvik
