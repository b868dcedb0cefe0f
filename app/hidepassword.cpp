// Password hiding in message texts and in the process arguments.
#include "app/hidepassword.h"

#include <algorithm>
#include <cstring>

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
    // A first colon behind the '@' belongs to a port, as in "user@host:18000", and the word stays
    // whole.
    if (colon == std::string::npos || colon >= at) return word;
    return word.substr(0, colon + 1) + "***" + word.substr(at);
}

}  // namespace

void hideArgumentPassword(int argc, char **argv, const std::string &address) {
    const size_t schemeEnd = address.find("://");
    const size_t credentials = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t at = address.find('@', credentials);
    const size_t colon = address.find(':', credentials);
    if (at == std::string::npos || colon == std::string::npos || colon > at) return;
    for (int i = 1; i < argc; ++i) {
        const size_t length = std::strlen(argv[i]);
        if (length < address.size()) continue;
        // Compares only the argument's tail, so offsets found in the address also hold in text
        // when an option such as -I is joined in front.
        char *text = argv[i] + (length - address.size());
        if (address.compare(0, std::string::npos, text) != 0) continue;
        std::fill(text + colon + 1, text + at, '*');
    }
}

std::string hidePassword(const std::string &text) {
    std::string result;
    size_t begin = 0;
    while (begin < text.size()) {
        // Without a further separator find_first_of gives npos; the clamp to the text's size makes
        // this the last word and lets begin pass the end.
        const size_t end = std::min(text.find_first_of(WordSeparators, begin), text.size());
        result += hideInWord(text.substr(begin, end - begin));
        if (end < text.size()) result += text[end];
        begin = end + 1;
    }
    return result;
}

}  // namespace VARN
}  // namespace Orvik
