// Wildcard matching with backtracking to the most recent '*', and whether a text holds a wildcard.
#include "client/wildcard.h"

namespace Orvik {
namespace VARN {

bool matchWildcard(const char *pattern, const char *text) {
    const char *star = nullptr;    // the most recent '*' of the pattern
    const char *resume = nullptr;  // where the text continues when that star takes one more character
    while (*text) {
        if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            if (!*pattern) return true;
            star = pattern;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return !*pattern;
}

bool hasWildcard(const std::string &pattern) { return pattern.find_first_of("*?") != std::string::npos; }

}  // namespace VARN
}  // namespace Orvik
