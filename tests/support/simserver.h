// Runs varn_sim in the background for end-to-end tests: starts it on a free loopback port, hands
// out that port, and stops it with SIGTERM, so that tests can check its exit status.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

class SimServer {
public:
    SimServer() = default;
    /// Stops the server if it still runs.
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    /// Starts build/bin/varn_sim --port 0 with `arguments`, standard error going to a file in
    /// `workDir`, and waits (up to 10 s) for the port on its first line of output. False when it
    /// exits or prints no port.
    bool start(const std::vector<std::string> &arguments, const std::string &workDir);

    unsigned port() const { return listenPort; }
    /// The plugin's -I text for this server: `prefix` (a scheme, credentials), then 127.0.0.1:port.
    std::string address(const std::string &prefix = "") const {
        return prefix + "127.0.0.1:" + std::to_string(listenPort);
    }

    /// Sends SIGTERM and waits; the exit status, or 128 + the signal number when a signal ended it
    /// (-1 when it was not running).
    int stop();

    /// Everything the server wrote to standard error so far.
    std::string errors() const;

private:
    pid_t pid = -1;
    unsigned listenPort = 0;
    std::string errorFile;
};

/// Plugin arguments that make a session with `server` end right after the handshake: its address
/// and an empty time window, so that every stream it announces ends at once and EOD follows. The
/// server must serve at least one requested stream, or it never sends EOD.
std::vector<std::string> emptyWindowSession(const SimServer &server);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
