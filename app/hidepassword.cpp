// Password hiding in message texts.
#include "app/hidepassword.h"

#include <algorithm>

namespace Orvik {
namespace VARN {

namespace {

const char *const WordSeparators = " \t\n\r\v\f'\"";

/// One word with its password hidden.
std::string hideInWord(const std::string &word) {
    const size_t at = word.rfind('@');
    if (at == std::string::npos) return word;
    size_t colon = word.find(':');
    while (colon != std::string::npos && colon < at && word.compare(colon, 3, "://") == 0)
        colon = word.find(':', colon + 3);
    if (colon == std::string::npos || colon >= at) return word;
    return word.substr(0, colon + 1) + "***" + word.substr(at);
}

}  // namespace

std::string hidePassword(const std::string &text) {
    std::string result;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = std::min(text.find_first_of(WordSeparators, begin), text.size());
        result += hideInWord(text.substr(begin, end - begin));
        if (end < text.size()) result += text[end];
        begin = end + 1;
    }
    return result;
}

}  // namespace VARN
}  // namespace Orvik
