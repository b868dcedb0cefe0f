// Checks that must run as a user other than root, who reads and writes any file: a child process
// drops to that user and runs the check.
#pragma once

#include <sys/types.h>

#include <functional>

namespace Orvik {
namespace VARN {
namespace Testing {

/// A user ID that is neither root's nor, in the tests, this process's: the owner of links and
/// folders that "another user" made.
constexpr uid_t OtherUser = 54321;

/// Runs `check` in a forked child, as `user` (group too, no supplementary groups) when this process
/// is root, else as it is. True when the check returned true; false when it returned false, the child
/// could not drop to the user, or it died.
bool runAsUser(uid_t user, const std::function<bool()> &check);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
