// Test access to the plugin's application object.
#include "tests/support/appprobe.h"

namespace Orvik {
namespace VARN {
namespace Testing {

Arguments::Arguments(const std::vector<std::string> &args) : texts(args) {
    texts.insert(texts.begin(), "varn_plugin");
    for (std::string &text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
}

AppProbe::AppProbe(const std::vector<std::string> &args)
    : Arguments(args), App(int(texts.size()), pointers.data()) {}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
