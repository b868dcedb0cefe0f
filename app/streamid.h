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

/// True when the text holds a control character (bytes 0 to 31 and 127). A stream ID goes into a
/// line of the request block, where a line feed, a carriage return or any other control character
/// would break or smuggle a protocol line, so such an ID is refused wherever it is given.
bool hasControlCharacter(const std::string &text);

}  // namespace VARN
}  // namespace Orvik
