// Name generator for value-parameterised tests whose values carry no name of their own: the names
// stand beside the values, in the same order.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

/// The fourth argument of INSTANTIATE_TEST_SUITE_P: the i-th value takes the i-th name. A value
/// beyond the names gets an empty name, which gtest refuses when the tests are listed, so a case
/// added without its name stops the build instead of taking another case's name.
class CaseNames {
public:
    CaseNames(std::initializer_list<const char *> names) : names(names) {}

    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const {
        return info.index < names.size() ? names[info.index] : std::string();
    }

private:
    std::vector<const char *> names;
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
