// Keeps passwords out of messages: a text that quotes a mistyped command line or address may hold
// the user:pass@ part of a server address.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {

/// The text with the password of every user:pass@ in it replaced by "***". Words are separated by
/// white space and quotes; in a word with an '@', the password runs from the first ':' that does
/// not open "://" to the last '@'. Text without such a word comes back as it is.
std::string hidePassword(const std::string &text);

}  // namespace VARN
}  // namespace Orvik
