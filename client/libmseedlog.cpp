// The silent log sink for libmseed.
#include "client/libmseedlog.h"

#include <libmseed.h>

namespace Orvik {
namespace VARN {

namespace {

void discardLibmseedLine(char *) {}

}  // namespace

void silenceLibmseedLog() {
    static const bool routed = (ms_loginit(discardLibmseedLine, nullptr, discardLibmseedLine, nullptr), true);
    (void)routed;
}

}  // namespace VARN
}  // namespace Orvik
