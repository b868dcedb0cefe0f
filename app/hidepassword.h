// Keeps passwords out of messages, where a text that quotes a mistyped command line or address may
// hold the user:pass@ part of a server address, and out of the process's visible command line.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {

/// The text with the password of every user:pass@ in it replaced by "***". Words are separated by
/// white space and quotes; in a word with an '@', the password runs from the first ':' that does
/// not open "://" to the last '@'. Text without such a word comes back as it is.
std::string hidePassword(const std::string &text);

/// Overwrites with '*' every byte of the password of the server address `address` in each of the
/// `argc` arguments of `argv` that ends with that text (an -I value, alone or joined to its option),
/// so that the command line that every local user can read (ps, /proc/PID/cmdline) no longer holds
/// it. The password is what lies between the first ':' of the credentials and the '@' after them.
/// Each argument keeps its length. Nothing changes for an address without a password.
void hideArgumentPassword(int argc, char **argv, const std::string &address);

}  // namespace VARN
}  // namespace Orvik
