#include "tests/support/journalfile.h"

namespace Orvik {
namespace VARN {
namespace Testing {

StateTable readJournal(const std::string &path) {
    StateTable states;
    const TimeSpan threshold;
    Journal(states, path, threshold).read();
    return states;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
