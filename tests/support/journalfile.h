// The states that a journal file holds, read the way the plugin reads them at start-up.
#pragma once

#include <string>

#include "app/journal/journal.h"

namespace Orvik {
namespace VARN {
namespace Testing {

/// The journal at `path` as the plugin reads it; empty when it cannot be opened.
StateTable readJournal(const std::string &path);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
