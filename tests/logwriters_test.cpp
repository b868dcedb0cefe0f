// The writers' sink: every writer's line reaches it whole with the writer's level, text given as it
// is passes unchanged, and the default sink is standard error.
#include "client/logwriters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/logcapture.h"
#include "tests/support/stderrcapture.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogLine;
using Testing::StandardErrorCapture;
using Testing::WriterCapture;

TEST(LogSink, EachWriterHandsItsFormattedTextAtItsOwnLevel) {
    const std::pair<LogCallback, LogLevel> writers[] = {
        {LogError, LL_ERROR}, {LogWarning, LL_WARNING}, {LogInfo, LL_INFO}, {LogDebug, LL_DEBUG}};
    for (const auto &writer : writers) {
        WriterCapture written;
        writer.first("%s: %d%%", "100% sure", 7);
        EXPECT_EQ(written.lines(), (std::vector<LogLine>{{writer.second, "100% sure: 7%"}}));
    }
}

TEST(LogSink, LinesOfAnyLengthArriveWhole) {
    // Around the writers' own buffer of 512 bytes, and far beyond it.
    for (size_t length : {size_t(0), size_t(511), size_t(512), size_t(513), size_t(20000)}) {
        const std::string text(length, 'a');
        WriterCapture written;
        LogWarning("%s", text.c_str());
        LogError("[%s]", text.c_str());
        EXPECT_EQ(written.lines(), (std::vector<LogLine>{{LL_WARNING, text}, {LL_ERROR, "[" + text + "]"}}))
            << length;
    }
}

TEST(LogSink, WrittenLinesPassUnformatted) {
    WriterCapture written;
    writeLogLine(LL_INFO, "100%s sure\nand a second line");
    EXPECT_EQ(written.lines(), (std::vector<LogLine>{{LL_INFO, "100%s sure\nand a second line"}}));
    EXPECT_EQ(written.text(), "100%s sure\nand a second line\n");
}

TEST(LogSink, TheDefaultPrintsTheTextAndOneNewlineOnStandardError) {
    StandardErrorCapture err;
    LogDebug("%d apples", 3);
    writeLogLine(LL_ERROR, "first\nsecond");
    LogInfo("%s", "");
    EXPECT_EQ(err.text(), "3 apples\nfirst\nsecond\n\n");
}

std::vector<std::string> kept;
void keep(LogLevel, const char *text) { kept.push_back(text); }

TEST(LogSink, ReplacingReturnsTheSinkReplacedAndNullPutsBackStandardError) {
    kept.clear();
    StandardErrorCapture err;
    EXPECT_EQ(setLogSink(keep), nullptr);
    LogError("to the sink");
    {
        WriterCapture written;
        LogError("to the capture");
        EXPECT_EQ(written.text(), "to the capture\n");
    }
    // The capture put back the sink it found.
    LogError("to the sink again");
    EXPECT_EQ(setLogSink(nullptr), keep);
    LogError("to standard error");
    EXPECT_EQ(setLogSink(nullptr), nullptr);
    EXPECT_EQ(kept, (std::vector<std::string>{"to the sink", "to the sink again"}));
    EXPECT_EQ(err.text(), "to standard error\n");
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
