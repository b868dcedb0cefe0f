// The error and warning slots while a connection is tried: every line kept with its writer, nothing
// written, and the slots as they were afterwards.
#include "app/status/collectedlines.h"

#include <gtest/gtest.h>

#include "tests/support/logcapture.h"

namespace Orvik {
namespace VARN {
namespace {

TEST(CollectedLines, KeepsTheLinesWithTheirWritersAndPutsTheSlotsBack) {
    Testing::LogCapture log;
    const LogCallback error = LogHandler[LL_ERROR], warning = LogHandler[LL_WARNING];
    LogHandler[LL_WARNING] = nullptr;  // warnings off, as at -v
    std::vector<ConditionLog::Line> lines;
    {
        const CollectedLines collected(lines);
        VARN_ERROR("Failed to connect with SSL, error %d", 1);
        VARN_WARNING("Unable to enable TCP keepalive: %s", "Operation not permitted");
        VARN_INFO("not collected");
    }
    EXPECT_EQ(LogHandler[LL_ERROR], error);
    EXPECT_EQ(LogHandler[LL_WARNING], nullptr);
    LogHandler[LL_WARNING] = warning;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].writer, error);
    EXPECT_EQ(lines[0].text, "Failed to connect with SSL, error 1");
    EXPECT_EQ(lines[1].writer, nullptr);
    EXPECT_EQ(lines[1].text, "Unable to enable TCP keepalive: Operation not permitted");
    EXPECT_EQ(log.lines(), (std::vector<Testing::LogLine>{{LL_INFO, "not collected"}}));
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
