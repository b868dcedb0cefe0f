/*
 * Turns SIGTERM and SIGINT into one flag that waiting code reads through stopRequested(); nothing
 * clears it, so the first signal is enough.
 */
#include "tools/varn_sim/stop.h"

#include <csignal>

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

volatile std::sig_atomic_t stopFlag = 0;

void onStop(int) { stopFlag = 1; }

}  // namespace

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a closed connection then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return stopFlag != 0; }

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
