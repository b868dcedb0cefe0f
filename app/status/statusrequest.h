// SIGUSR1 as an operator's request for a status. The handler only notes the request and makes a
// descriptor readable, so that a read waiting for the server wakes up for it; the loop writes the status.
#pragma once

namespace Orvik {
namespace VARN {

/// Installs the handler of SIGUSR1, with SA_RESTART so that no other call fails for the signal, and
/// makes the wake-up descriptor; later calls change nothing. Without a descriptor (none could be
/// made) requests are still noted, and wait for the next packet.
void installStatusRequest();

/// True when a request came since the last call that returned true; clears it and empties the
/// wake-up descriptor. Costs a load while none came.
bool takeStatusRequest();

/// Readable exactly while a request waits to be taken; -1 when there is none (not installed, or it
/// could not be made).
int statusRequestDescriptor();

}  // namespace VARN
}  // namespace Orvik
