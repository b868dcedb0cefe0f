// The replacement of a journal file: written beside it and renamed over it, written through a
// character device, refused for anything else that is no regular file, discarded without a trace, and
// a folder that cannot take it reported with the reason.
#include "app/journal/replacementfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/otheruser.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::makeSocketFile;
using Testing::OtherUser;
using Testing::readFile;
using Testing::runAsUser;
using Testing::TempDir;

// A rename over the path would put a regular file with another inode where the device was. The
// type, device number and inode taken before and after show that the text went through the node
// instead.
TEST(ReplacementFile, WritesThroughACharacterDevice) {
    struct stat before;
    ASSERT_EQ(stat("/dev/null", &before), 0);
    ReplacementFile file;
    ASSERT_TRUE(file.open("/dev/null")) << file.error();
    fputs("NN.STA..BHZ 2024-01-01T00:00:00.0000Z\n", file.stream());
    EXPECT_TRUE(file.commit()) << file.error();
    struct stat after;
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the device node must not be replaced";
}

// Each path must be refused by open() itself, with the kind of file or the system's reason as the
// error and no stream to write to. For a missing folder the error names the folder, not the
// journal.
TEST(ReplacementFile, RefusesWhatIsNeitherARegularFileNorADevice) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(makeSocketFile(dir.file("sock")));
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("folder"), "a directory"},
        {dir.file("fifo"), "a FIFO"},
        {dir.file("sock"), "a socket"},
        {dir.file("none/journal"), dir.file("none") + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        ReplacementFile file;
        EXPECT_FALSE(file.open(c.path)) << c.path;
        EXPECT_EQ(file.error(), c.error) << c.path;
        EXPECT_EQ(file.stream(), nullptr) << c.path;
    }
    // A refused open must not leave a temporary file, neither beside the path nor inside the
    // folder that was given as the path.
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"fifo", "folder", "sock"}));
    EXPECT_TRUE(Testing::folderEntries(dir.file("folder")).empty());
}

TEST(ReplacementFile, DiscardLeavesNothingBehind) {
    TempDir dir;
    const std::string path = dir.write("journal", "old\n");
    ReplacementFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(Testing::folderEntries(dir.path()).size(), 2u)
        << "the temporary file stands beside the journal";
    fputs("new\n", file.stream());
    file.discard();
    EXPECT_EQ(Testing::folderEntries(dir.path()), std::vector<std::string>{"journal"});
    EXPECT_EQ(readFile(path), "old\n");
    // After a discard there is nothing left to rename, so a late commit has to fail and the old
    // journal stays.
    EXPECT_FALSE(file.commit());
}

TEST(ReplacementFile, AFolderThatCannotBeWrittenIsReportedWithTheReason) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("locked"));
    // The other user must be able to pass through the parent folder; otherwise the same
    // "Permission denied" would come from the parent and prove nothing about `locked`.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
    // Permission bits do not stop root, so the attempt is made as another user.
    EXPECT_TRUE(runAsUser(OtherUser, [&] {
        ReplacementFile file;
        return !file.open(dir.file("locked/journal")) && file.error() == "Permission denied";
    }));
    EXPECT_TRUE(Testing::folderEntries(dir.file("locked")).empty());
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
