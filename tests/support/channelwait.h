// Whether a running process is held by its plugin channel, as the kernel shows the call it waits in:
// for tests that must know that a stop or a status request came while SeedLink did not read.
#pragma once

#include <sys/types.h>

namespace Orvik {
namespace VARN {
namespace Testing {

/// True when process `pid` waits for its plugin channel to take bytes: blocked in a write to
/// descriptor 63, or in poll (or ppoll) on a set that asks descriptor 63 for room.
bool heldByTheChannel(pid_t pid);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
