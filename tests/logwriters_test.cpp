// The writers' sink: every writer's line reaches it whole with the writer's level, text given as it
// is passes unchanged, and the default sink is standard error.
#include "client/logwriters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/fullpipe.h"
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

// Descriptor 2 on a pipe that is full, as a stalled log reader leaves it, for the life of the object.
class StalledStandardError {
public:
    StalledStandardError() : saved(dup(2)) { dup2(pipe.writeEnd(), 2); }
    ~StalledStandardError() {
        dup2(saved, 2);
        close(saved);
    }
    /// What reached the pipe after it was filled, the read end emptied.
    std::string drain() { return pipe.drain(); }

private:
    Testing::FullPipe pipe{true};
    int saved;
};

TEST(LogSink, LinesThatStandardErrorCannotTakeAreDroppedAndCountedOnceItTakesLinesAgain) {
    StalledStandardError err;
    for (int i = 0; i < 3; ++i) LogError("lost %d", i);
    writeLogLine(LL_INFO, "lost as well");
    EXPECT_EQ(err.drain(), "");
    LogWarning("taken");
    LogWarning("taken too");
    EXPECT_EQ(err.drain(), "4 log lines were dropped while standard error took none\ntaken\ntaken too\n");
}

TEST(LogSink, ALineCutShortByAFullStandardErrorLeavesTheNextOnALineOfItsOwn) {
    StalledStandardError err;
    EXPECT_EQ(err.drain(), "");
    // The pipe holds two pages: the first two pieces go, the rest finds no room.
    const std::string longLine(9000, 'a');
    LogError("%s", longLine.c_str());
    const std::string cut = err.drain();
    EXPECT_EQ(cut, longLine.substr(0, cut.size()));
    EXPECT_GT(cut.size(), 0u);
    EXPECT_LT(cut.size(), longLine.size());
    LogError("next");
    EXPECT_EQ(err.drain(), "\nnext\n");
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
