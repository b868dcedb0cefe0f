// The plugin's application object, initialised from a command line, whose server is a scripted
// socket: the handshake, the packet loop and the forwarding run against bytes a test chose, and the
// waits between connections take no real time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/appprobe.h"
#include "tests/support/fakesleep.h"
#include "tests/support/scriptedsocket.h"

namespace Orvik {
namespace VARN {
namespace Testing {

class ScriptedApp : public AppProbe {
public:
    /// Runs init with `args` (a failure fails the test) and puts `server`, not yet connected, in
    /// place of the socket that init made.
    explicit ScriptedApp(const std::vector<std::string> &args);

    /// Registers stream `streamID` under `id` as the server announces it (description as
    /// "SFREQ:20/1, FMT:MSEED") and returns its item; null (a test failure) when the table refuses it.
    SessionTableItem *announce(int id, const std::string &streamID, const std::string &description);

    std::shared_ptr<ScriptedSocket> server;
    /// Stands in for the real sleep while the object lives: the 5-second waits take no time.
    FakeSleep sleep;
};

/// The server's answer to a request block: one response line "STATUS OK".
std::string statusOK();

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
