// The journal file read line by line: bad lines warned with their numbers and kept as they stand,
// entries that no record moved written back, states too far ahead not followed and states before
// 1970 taken, and files that cannot be read whole refused.
#include "app/journal/journaltext.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "app/journal/journal.h"
#include "app/journal/linereader.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using ReadStatus = JournalText::ReadStatus;
using Testing::readFile;
using Testing::TempDir;
using Testing::WriterCapture;

const Time Now(2024, 6, 1, 12, 0, 0, 0);
const Time T1(2024, 6, 1, 11, 0, 0, 0), T2(2024, 6, 1, 11, 0, 10, 0);
const std::string T1Text = T1.iso(), T2Text = T2.iso();

/// A journal of its own table and path, on a clock that stands at `Now`.
struct JournalFile {
    static Time clock() { return Now; }
    explicit JournalFile(const std::string &path) : path(path) {}

    StateTable states;
    std::string path;
    TimeSpan threshold{86400.0};
    Journal journal{states, path, threshold, clock};
};

/// The stream IDs that `journal` resumes, in order, when every stream is covered.
std::vector<std::pair<std::string, Time>> resumed(const Journal &journal) {
    std::vector<std::pair<std::string, Time>> requests;
    journal.resume(
        [](const std::string &) { return true; },
        [&](const std::string &streamID, const Time &start) { requests.emplace_back(streamID, start); });
    return requests;
}

TEST(JournalLines, EachBadLineIsWarnedWithItsNumberAndKeptAsItStands) {
    TempDir dir;
    const std::string contents =
        "# stations of the north\n"
        "NN.STA..BHN " +
        T2Text +
        "\n"
        "NN.STA..BHZ\n"
        "NN.STA.BHE 2024-06-01T11:00:00.500000Z\n"
        "NN.STC..BHZ " +
        T1Text + " " + T2Text +
        "\n"
        "NN.*.*.* " +
        T1Text +
        "\n"
        "\n"
        "NN.STB..BHZ " +
        T1Text;
    JournalFile file(dir.write("journal", contents));
    WriterCapture writers;
    ASSERT_EQ(file.journal.read(), ReadStatus::Read);
    const Time half = T1 + TimeSpan(0.5);
    EXPECT_EQ(file.states, (StateTable{{"NN.STA..BHE", half}, {"NN.STA..BHN", T2}, {"NN.STB..BHZ", T1}}));
    const std::string bad = ": not a stream ID and a time, kept as it stands\n";
    EXPECT_EQ(writers.text(), file.path + ":1" + bad + file.path + ":3" + bad + file.path + ":5" + bad +
                                  "NN.*.*.*: stream ID holds wildcard characters, journal entry skipped\n");

    // One stream moves on; the lines that are no state lead, the states follow as the table has them.
    ASSERT_TRUE(file.journal.open());
    ASSERT_TRUE(file.journal.note("NN.STB..BHZ", T2));
    writers.clear();
    file.journal.write();
    const std::string written = readFile(file.path);
    EXPECT_EQ(written,
              "# stations of the north\n"
              "NN.STA..BHZ\n"
              "NN.STC..BHZ " +
                  T1Text + " " + T2Text +
                  "\n"
                  "NN.*.*.* " +
                  T1Text +
                  "\n"
                  "NN.STA..BHE " +
                  half.iso() +
                  "\n"
                  "NN.STA..BHN " +
                  T2Text +
                  "\n"
                  "NN.STB..BHZ " +
                  T2Text + "\n");
    EXPECT_EQ(writers.text(), "");

    // And the next start reads the same states from it, and writes it back byte for byte.
    JournalFile next(file.path);
    ASSERT_EQ(next.journal.read(), ReadStatus::Read);
    EXPECT_EQ(next.states, (StateTable{{"NN.STA..BHE", half}, {"NN.STA..BHN", T2}, {"NN.STB..BHZ", T2}}));
    next.journal.write();
    EXPECT_EQ(readFile(file.path), written);
}

TEST(JournalLines, AStateTooFarAheadIsNotResumedAndIsKeptUntilTheStreamMovesOn) {
    TempDir dir;
    const std::string future = "NN.FUT..BHZ 9999-01-01T00:00:00.0000Z\n";
    const std::string contents = future + "NN.OLD..BHZ 1900-01-01T00:00:00.0000Z\n" +  //
                                 "NN.STA..BHZ " + T1Text + "\n";
    JournalFile file(dir.write("journal", contents));
    WriterCapture writers;
    ASSERT_EQ(file.journal.read(), ReadStatus::Read);
    const Time old(1900, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(resumed(file.journal),
              (std::vector<std::pair<std::string, Time>>{{"NN.OLD..BHZ", old}, {"NN.STA..BHZ", T1}}));
    EXPECT_EQ(writers.text(), file.path +
                                  ":1: NN.FUT..BHZ: state 9999-01-01T00:00:00.0000Z lies beyond the end time "
                                  "offset threshold, not resumed\n" +
                                  file.path +
                                  ":2: NN.OLD..BHZ: state 1900-01-01T00:00:00.0000Z lies before 1970\n");

    ASSERT_TRUE(file.journal.open());
    file.journal.write();
    EXPECT_EQ(readFile(file.path), contents) << "nothing moved: every line stands";
    // A future line that comes after a stream's state takes its place, as any later line does.
    JournalFile later(dir.write("later", "NN.FUT..BHZ " + T1Text + "\n" + future));
    ASSERT_EQ(later.journal.read(), ReadStatus::Read);
    EXPECT_TRUE(later.states.empty());

    ASSERT_TRUE(file.journal.note("NN.FUT..BHZ", T2));
    file.journal.write();
    EXPECT_EQ(readFile(file.path), "NN.FUT..BHZ " + T2Text + "\n" + contents.substr(future.size()));
}

TEST(JournalLines, AFileThatCannotBeReadWholeIsRefusedAndLeftAsItIs) {
    TempDir dir;
    const std::string longest = "NN.STA..BHZ " + std::string(JournalText::MaxLineBytes - 12, 'x');
    const std::string good = "NN.STA..BHN " + T1Text + "\n";
    const std::string threeParts =
        "NN.STA." + std::string(JournalText::MaxLineBytes - 8 - T1Text.size(), 'H') + " " + T1Text;
    const struct {
        const char *name;
        std::string contents;
        ReadStatus status;
        std::string reason;
    } cases[] = {
        {"the longest line", good + longest + "\n" + good, ReadStatus::Read, ""},
        // Its four-part form would pass the bound: kept as it stands.
        {"the longest line of a three-part ID", good + threeParts + "\n" + good, ReadStatus::Read, ""},
        {"a line longer", good + longest + "x\n" + good, ReadStatus::Refused,
         "line 2 is longer than 4096 bytes"},
        {"a last line longer, without a newline", good + good + longest + "x", ReadStatus::Refused,
         "line 3 is longer than 4096 bytes"},
    };
    for (const auto &c : cases) {
        const std::string path = dir.write("journal", c.contents);
        JournalFile file(path);
        WriterCapture writers;
        EXPECT_EQ(file.journal.read(), c.status) << c.name;
        if (c.status == ReadStatus::Refused)
            EXPECT_EQ(writers.text(), "Unable to read journal " + path + ": " + c.reason +
                                          "; not started, the file is left as it is\n")
                << c.name;
        else
            EXPECT_EQ(writers.text(), path + ":2: not a stream ID and a time, kept as it stands\n") << c.name;
        EXPECT_EQ(readFile(path), c.contents) << c.name;
        // What is read is written back whole: the good lines and the one kept as it stands.
        if (c.status == ReadStatus::Read) {
            file.journal.write();
            const std::string written = readFile(path);
            EXPECT_EQ(written.size(), c.contents.size() - good.size()) << c.name;
        }
    }
}

// Lines of every length around the reader's block, its bound and the end of the file.
TEST(JournalLines, TheLineReaderCutsAtEveryNewlineAndNowhereElse) {
    TempDir dir;
    std::mt19937 random(19);
    std::vector<std::string> lines;
    std::string contents;
    for (size_t length : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(65535), size_t(65536)})
        lines.push_back(std::string(length, 'a'));
    for (int i = 0; i < 3000; ++i) lines.push_back(std::string(random() % 200, char('b' + i % 20)));
    for (const std::string &line : lines) contents += line + "\n";
    const std::string path = dir.write("lines", contents);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LineReader reader(fd, 65536);
    std::string line;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(reader.next(line), LineReader::Result::Line) << i;
        ASSERT_EQ(line, lines[i]) << i;
        ASSERT_EQ(reader.lineNumber(), i + 1);
    }
    EXPECT_EQ(reader.next(line), LineReader::Result::End);
    close(fd);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
