// A session table item made from a stream ID as the server sends it, with its codes split, for the
// tests that hand items to the journal, the requests or the routes.
#pragma once

#include <string>

#include "client/sessiontable.h"

namespace Orvik {
namespace VARN {
namespace Testing {

/// The item of `streamID` with net, sta, loc and cha split from it; a stream ID that does not split
/// fails the test.
SessionTableItem itemOf(const std::string &streamID);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
