// Access to the reference bytes in tests/data, so that tests compare against files named for what
// they exercise.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {
namespace Testing {

/// The bytes of tests/data/`name`; fails the current test and returns empty when it cannot be read.
std::string readTestData(const std::string &name);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
