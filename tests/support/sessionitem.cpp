// Session table items for tests.
#include "tests/support/sessionitem.h"

#include <gtest/gtest.h>

namespace Orvik {
namespace VARN {
namespace Testing {

SessionTableItem itemOf(const std::string &streamID) {
    SessionTableItem item;
    item.streamID = streamID;
    EXPECT_TRUE(item.splitStreamID()) << streamID;
    return item;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
