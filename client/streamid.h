// Splitting of NET.STA.LOC.CHA stream IDs as the command line, the stream file and the journal
// give them.
#pragma once

#include <string>
#include <vector>

#include "client/sessiontable.h"

namespace Orvik {
namespace VARN {

/// The pieces between every '.', empty ones kept: NN.STA..BHZ gives four, the last empty-located.
std::vector<std::string> splitAtEveryDot(const std::string &streamID);

/// True when the text holds a control character (bytes 0 to 31 and 127). A stream ID goes into a
/// line of the request block, where a line feed, a carriage return or any other control character
/// would break or smuggle a protocol line, so such an ID is refused wherever it is given.
bool hasControlCharacter(const std::string &text);

/// The four-part stream ID of a session table item, NET.STA.LOC.CHA from its codes (NET.STA..CHA
/// with an empty location code), whatever form the server gave it in: the journal's key.
std::string normalStreamID(const SessionTableItem &item);
/// The form that the session table gives `streamID` (NET.STA.CHA gains an empty location code, runs
/// of '.' count as one): how a journal line of an earlier version, which kept the server's text, is
/// read. Unchanged when the table would refuse it or it holds a NUL byte, which the table's reading
/// would cut off and so merge with another stream.
std::string normalStreamID(const std::string &streamID);

}  // namespace VARN
}  // namespace Orvik
