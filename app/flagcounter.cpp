// Counting value for repeatable switches.
#include "app/flagcounter.h"

namespace Orvik {
namespace VARN {

FlagCounter::FlagCounter(uint32_t *counter) : untyped_value(true), counter(counter) {}

void FlagCounter::xparse(boost::any &, const std::vector<std::string> &) const { ++*counter; }

}  // namespace VARN
}  // namespace Orvik
