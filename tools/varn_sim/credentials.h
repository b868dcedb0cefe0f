// Checks a client's AUTH line against the configured user and password without leaking, through
// its timing, how much of either matched.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {
namespace Sim {

/// True when both texts are equal; the time taken depends on neither their contents nor on where
/// they first differ (both are hashed and the digests compared in constant time).
bool sameSecret(const std::string &a, const std::string &b);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
