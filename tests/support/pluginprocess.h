// The plugin executable in the background with its plugin channel on a pipe, as end-to-end tests run
// it against the simulator; and the polling with which they wait for what it does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/datetime.h"
#include "tests/support/channelpipe.h"
#include "tests/support/process.h"

namespace Orvik {
namespace VARN {
namespace Testing {

class PluginProcess {
    // Destroyed after the process, whose destructor kills a plugin that still runs (a failed test):
    // the pipe waits for every writer to close it.
    ChannelPipe channel;

public:
    PluginProcess() : channel(ChannelPipe::ForChild()) {}

    /// Starts varn_plugin with `arguments`, standard output and error into files in `workDir`, and
    /// its descriptor 63 on the channel pipe. False when it could not be started.
    bool start(const std::vector<std::string> &arguments, const std::string &workDir);

    /// Every packet the plugin wrote to its channel, decoded; a decoding error fails the test. Blocks
    /// until the plugin has ended, so call it after wait().
    std::vector<ChannelPacket> packets() { return channel.packets(); }

    ChildProcess process;
};

/// A one-minute archive window, 2024-01-01 00:00:00 to 00:01:00, which the simulator sends at once
/// and ends with EOD; archiveWindow() gives the plugin's options for it.
inline Time archiveBegin() { return Time(2024, 1, 1, 0, 0, 0, 0); }
inline Time archiveEnd() { return Time(2024, 1, 1, 0, 1, 0, 0); }
std::vector<std::string> archiveWindow();

/// Bounds the wait for an exit that comes within seconds, so that a fault fails a test instead of
/// hanging it.
constexpr int ExitTimeoutMs = 60000;

/// `a` followed by `b`.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b);

/// A time as a request block's TIME line gives it: "Y,M,D,h,m,s" in UTC, whole seconds.
std::string requestTime(const Time &t);

/// Polls `condition` every 20 ms for up to `timeoutMs`; true as soon as it holds.
bool eventually(const std::function<bool()> &condition, int timeoutMs = 10000);

/// True when `text` holds `line` as one of its lines.
bool hasLine(const std::string &text, const std::string &line);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
