// A socket read that waits for data while another thread wakes it through its wake-up descriptor and
// sends it a signal, as the plugin's status requests do: plain and TLS sockets run the same steps.
#pragma once

#include <functional>
#include <string>

#include "client/socket.h"

namespace Orvik {
namespace VARN {
namespace Testing {

struct WakeupRead {
    int result = 0;    ///< of the read
    int error = 0;     ///< errno after a failed read
    std::string data;  ///< what a successful read returned
    int wakes = 0;     ///< calls of the wake-up handler
};

/// Sets a wake-up on the connected `socket` and reads once. Meanwhile a thread makes the descriptor
/// readable, then signals the reading thread (a handler with SA_RESTART), then calls `release`, which
/// lets the peer send. The handler empties the descriptor and returns `waitOn`.
WakeupRead readThroughWakeups(Socket &socket, const std::function<void()> &release, bool waitOn = true);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
