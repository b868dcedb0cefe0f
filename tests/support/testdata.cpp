// Reading reference files.
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace Orvik {
namespace VARN {
namespace Testing {

// Loads a reference file whole from the source tree, in binary mode so that no byte is translated.
// The failure it adds does not stop the test, which goes on with an empty string.
std::string readTestData(const std::string &name) {
    const std::string path = std::string(VARN_SOURCE_DIR) + "/tests/data/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
