// The plugin in the background.
#include "tests/support/pluginprocess.h"

#include <unistd.h>

#include <cstdio>

namespace Orvik {
namespace VARN {
namespace Testing {

std::vector<std::string> archiveWindow() {
    // Each time holds a space but stays a single argument, as the list goes to execv without a
    // shell.
    return {"--archive", "--begin", archiveBegin().toString("%F %T"), "--end",
            archiveEnd().toString("%F %T")};
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string requestTime(const Time &t) {
    int year, month, day, hour, minute, second;
    t.get(&year, &month, &day, &hour, &minute, &second);
    char text[64];
    // Fields are not padded with zeros: archiveEnd() gives "2024,1,1,0,1,0".
    snprintf(text, sizeof(text), "%d,%d,%d,%d,%d,%d", year, month, day, hour, minute, second);
    return text;
}

bool PluginProcess::start(const std::vector<std::string> &arguments, const std::string &workDir) {
    std::vector<std::string> all = {binPath("varn_plugin")};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return process.start(all, workDir, channel.writeEnd());
}

bool eventually(const std::function<bool()> &condition, int timeoutMs) {
    // The condition is tested before the limit, so it runs at least once. A timeout of 50 tests it
    // after 0, 20, 40 and 60 ms of sleep; time spent inside the condition is not counted.
    for (int waited = 0;; waited += 20) {
        if (condition()) return true;
        if (waited >= timeoutMs) return false;
        usleep(20000);
    }
}

bool hasLine(const std::string &text, const std::string &line) {
    // The added newline lets the first line match. A last line without its newline does not match,
    // so a half-written line is not taken for a whole one.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
