// An option value for switches that may be repeated (-vv): every occurrence adds one to a counter
// as the arguments are stored.
#pragma once

#include <boost/program_options/value_semantic.hpp>
#include <cstdint>

namespace Orvik {
namespace VARN {

class FlagCounter : public boost::program_options::untyped_value {
public:
    /// `counter` is not owned and must outlive the parse.
    explicit FlagCounter(uint32_t *counter);

    /// Adds one to the counter; keeps nothing in the variables map but the option's presence, so
    /// a repeated switch is no error.
    void xparse(boost::any &valueStore, const std::vector<std::string> &newTokens) const override;

private:
    uint32_t *counter;
};

}  // namespace VARN
}  // namespace Orvik
