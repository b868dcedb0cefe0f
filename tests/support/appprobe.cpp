// Test access to the plugin's application object.
#include "tests/support/appprobe.h"

#include <fcntl.h>
#include <unistd.h>

#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {
namespace Testing {

Arguments::Arguments(const std::vector<std::string> &args) : texts(args) {
    texts.insert(texts.begin(), "varn_plugin");
    for (std::string &text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
}

AppProbe::AppProbe(const std::vector<std::string> &args)
    : Arguments(args), App(int(texts.size()), pointers.data()) {
    // Init refuses to start without a plugin channel; a test that wants none closes it afterwards.
    if (check_plugin_channel() == 0) return;
    const int fd = open("/dev/null", O_WRONLY);
    dup2(fd, PluginChannelFd);
    ::close(fd);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
