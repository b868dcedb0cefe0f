// Splitting of NET.STA.LOC.CHA stream IDs as the command line, the stream file and the journal
// give them.
#pragma once

#include <string>
#include <vector>

namespace Orvik {
namespace VARN {

/// The pieces between every '.', empty ones kept: NN.STA..BHZ gives four, the last empty-located.
std::vector<std::string> splitAtEveryDot(const std::string &streamID);

/// True when the text holds '*' or '?', so that as a pattern it may match other texts than itself.
bool hasWildcard(const std::string &pattern);

}  // namespace VARN
}  // namespace Orvik
