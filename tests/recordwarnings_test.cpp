// The warning slot while a record is read: the library's warnings said once per stream and counted,
// and the slot as it was afterwards.
#include "app/status/recordwarnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/logcapture.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogCapture;
using Testing::LogLine;

// Two streams take turns over three records, each record in a scope of its own, so what is said
// once must be remembered in `conditions`, which outlives the scopes. The log gets each stream's
// first warning, both with record 0's text; records 1 and 2 only raise the counts, to 3 per
// stream.
TEST(RecordWarnings, TheLibrarysWarningsAreSaidOncePerStreamAndTheSlotComesBack) {
    LogCapture log;
    // Taken while the capture is in place, so that the check after the loop compares with the
    // handler the scopes had to put back.
    const LogCallback installed = LogHandler[LL_WARNING];
    ConditionLog conditions;
    const std::string first = "NN.STA..BHZ", second = "NN.STB..BHZ";
    for (int record = 0; record < 3; ++record) {
        for (const std::string *stream : {&first, &second}) {
            const RecordWarnings scope(conditions, *stream);
            VARN_WARNING("get: input buffer underflow: only %d/%d bytes read", record, 512);
        }
    }
    EXPECT_EQ(LogHandler[LL_WARNING], installed);
    VARN_WARNING("outside");
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                               {LL_WARNING, "get: input buffer underflow: only 0/512 bytes read"},
                               {LL_WARNING, "get: input buffer underflow: only 0/512 bytes read"},
                               {LL_WARNING, "outside"},
                           }));
    EXPECT_EQ(conditions.count(Condition::RecordWarning, first), 3u);
    EXPECT_EQ(conditions.count(Condition::RecordWarning, second), 3u);
}

TEST(RecordWarnings, AnOffWarningLevelStillCounts) {
    // With no handler installed, a warning can only be counted if the scope fills the empty slot
    // itself; afterwards the slot must be empty again.
    ASSERT_EQ(LogHandler[LL_WARNING], nullptr);
    ConditionLog conditions;
    const std::string stream = "NN.STA..BHZ";
    {
        const RecordWarnings scope(conditions, stream);
        VARN_WARNING("invalid raw header");
        VARN_WARNING("invalid raw header");
    }
    EXPECT_EQ(LogHandler[LL_WARNING], nullptr);
    EXPECT_EQ(conditions.count(Condition::RecordWarning, stream), 2u);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
