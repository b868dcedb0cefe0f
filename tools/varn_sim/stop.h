// SIGTERM and SIGINT ask the simulator to stop; every blocking wait polls the flag at least every
// PollInterval milliseconds, so the process ends promptly and closes its connection in order.
#pragma once

namespace Orvik {
namespace VARN {
namespace Sim {

constexpr int PollInterval = 200;

/// Installs the handlers (without SA_RESTART, so blocking calls return EINTR) and ignores SIGPIPE.
void installStopHandlers();

bool stopRequested();

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
