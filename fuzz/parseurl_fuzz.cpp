// Fuzz target for the server address parser App::parseURL: any text. An accepted address names a host
// and a usable port, and its canonical form (credentials percent-encoded, an IPv6 host in brackets) is
// read back to the same fields.
#include "fuzz/support/fuzzinput.h"
#include "tests/support/appprobe.h"

using namespace Orvik::VARN;

namespace {

struct Address {
    bool parsed;
    std::string host, user, password;
    uint16_t port;
    bool useSSL;

    bool operator==(const Address &o) const {
        return parsed == o.parsed && host == o.host && user == o.user && password == o.password &&
               port == o.port && useSSL == o.useSSL;
    }
};

Address parse(const std::string &text) {
    Testing::AppProbe app({});
    const bool parsed = app.parseURL(text);
    return {parsed, app.host, app.user, app.password, app.port, app.useSSL};
}

// The characters that the address format itself uses, percent-encoded.
std::string encoded(const std::string &text) {
    std::string result;
    for (const char c : text)
        result += c == '%' ? "%25" : c == '@' ? "%40" : c == ':' ? "%3A" : std::string(1, c);
    return result;
}

std::string canonical(const Address &a) {
    std::string text = a.useSSL ? "varns://" : "varn://";
    if (!a.user.empty() || !a.password.empty()) text += encoded(a.user) + ":" + encoded(a.password) + "@";
    const bool bracketed = a.host.find(':') != std::string::npos || a.host[0] == '[';
    return text + (bracketed ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const Address address = parse(text);
    if (!address.parsed) return 0;
    FUZZ_CHECK(!address.host.empty() && address.port != 0);
    // A host with a colon (an IPv6 address) was given in brackets; no piece of the credentials ends
    // up in the host.
    FUZZ_CHECK(address.host.find('@') == std::string::npos);
    FUZZ_CHECK(address.host.find(':') == std::string::npos ||
               text.find("[" + address.host + "]") != std::string::npos);
    // TLS exactly for the scheme varns, which then opens the trimmed text.
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    FUZZ_CHECK(address.useSSL == (first != std::string::npos && text.compare(first, 8, "varns://") == 0));
    FUZZ_CHECK(parse(canonical(address)) == address);
    return 0;
}
