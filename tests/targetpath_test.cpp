// The journal's path rules: what a path names once its links are followed, and the protected-symlinks
// rule for links in shared folders.
#include "app/journal/targetpath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/journal/replacementfile.h"
#include "tests/support/otheruser.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Result = TargetPath::Result;
using Testing::makeSocketFile;
using Testing::OtherUser;
using Testing::readFile;
using Testing::TempDir;

// One folder holds an object of each kind and links to them, and every row resolves one path with
// a fresh TargetPath. A row checks the result, the kind, the final name and the reason together,
// so a change to one of them cannot hide behind the others.
TEST(TargetPath, KindsOfWhatThePathNames) {
    TempDir dir;
    dir.write("file", "x");
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(makeSocketFile(dir.file("sock")));
    ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
    // The target is absolute and steps through folder and back out with .., so the walk has to
    // leave the link's own folder and still end at file.
    ASSERT_EQ(symlink((dir.path() + "/folder/../file").c_str(), dir.file("absolute").c_str()), 0);
    ASSERT_EQ(symlink("link", dir.file("chain").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);
    // The link names itself, so following it never reaches an end; its row expects the system's
    // text for too many links instead of a hang.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    // The trailing slash belongs to the link's target, and the row for folderlink expects the same
    // final name as the one for folder/, a single dot.
    ASSERT_EQ(symlink("folder/", dir.file("folderlink").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("null").c_str()), 0);
    const struct {
        std::string path;
        Result result;
        FileKind kind;
        std::string name;    // the final name in the folder
        std::string reason;  // what reason() says
    } cases[] = {
        {dir.file("file"), Result::Resolved, FileKind::Regular, "file", ""},
        {dir.file("new"), Result::Resolved, FileKind::Missing, "new", ""},
        {dir.file("folder/../file"), Result::Resolved, FileKind::Regular, "file", ""},
        {dir.path() + "//./file", Result::Resolved, FileKind::Regular, "file", ""},
        {dir.file("link"), Result::Resolved, FileKind::Regular, "file", ""},
        {dir.file("absolute"), Result::Resolved, FileKind::Regular, "file", ""},
        {dir.file("chain"), Result::Resolved, FileKind::Regular, "file", ""},
        {dir.file("dangling"), Result::Resolved, FileKind::Missing, "missing", ""},
        {dir.file("null"), Result::Resolved, FileKind::CharacterDevice, "null", ""},
        {"/dev/zero", Result::Resolved, FileKind::CharacterDevice, "zero", ""},
        {dir.file("folder"), Result::Resolved, FileKind::Other, "folder", "a directory"},
        {dir.file("folder/"), Result::Resolved, FileKind::Other, ".", "a directory"},
        {dir.file("folderlink"), Result::Resolved, FileKind::Other, ".", "a directory"},
        {dir.file("fifo"), Result::Resolved, FileKind::Other, "fifo", "a FIFO"},
        {dir.file("sock"), Result::Resolved, FileKind::Other, "sock", "a socket"},
        {"/", Result::Resolved, FileKind::Other, ".", "a directory"},
        {dir.file("loop"), Result::Unreachable, FileKind::Missing, "",
         dir.file("loop") + ": Too many levels of symbolic links"},
        {dir.file("none/journal"), Result::Unreachable, FileKind::Missing, "",
         dir.file("none") + ": No such file or directory"},
        {dir.file("file/journal"), Result::Unreachable, FileKind::Missing, "",
         dir.file("file") + ": Not a directory"},
        {"", Result::Unreachable, FileKind::Missing, "", "empty path"},
    };
    for (const auto &c : cases) {
        TargetPath target;
        EXPECT_EQ(target.resolve(c.path), c.result) << c.path;
        EXPECT_EQ(target.kind(), c.kind) << c.path;
        EXPECT_EQ(target.name(), c.name) << c.path;
        EXPECT_EQ(target.reason(), c.reason) << c.path;
        // folder() is negative unless the path was resolved, also for a path that failed halfway,
        // such as none/journal.
        EXPECT_EQ(target.folder() >= 0, c.result == Result::Resolved) << c.path;
    }
}

TEST(TargetPath, RelativePathsStartAtTheWorkingFolder) {
    TempDir dir;
    dir.write("file", "contents");
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    TargetPath target;
    const Result result = target.resolve("file");
    // The working folder belongs to the whole process, so it is put back before the first ASSERT,
    // which would leave the test early on a failure.
    std::filesystem::current_path(before);
    ASSERT_EQ(result, Result::Resolved);
    EXPECT_EQ(target.kind(), FileKind::Regular);
    // By now the working folder is the old one again. Opening still has to find the file, so the
    // target must hold on to the folder found by resolve() instead of looking up the relative path
    // a second time.
    const int fd = target.openFile(O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[16];
    EXPECT_EQ(read(fd, buffer, sizeof(buffer)), 8);
    close(fd);
}

// The kernel's protected-symlinks rule, applied by the walk itself whatever the system's setting:
// in a sticky, world-writable folder only links of this user or of the folder's owner are followed.
// Links and folders of another user are made with chown, which needs root.
TEST(TargetPath, LinksInStickyWorldWritableFoldersFollowTheProtectedSymlinksRule) {
    // Past this line the user is root, so owner 0 in the table below stands for this user's own
    // links and folders.
    if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to be made";
    // Mode 01777 is the sticky bit 01000 plus write access for all. The last two rows each take
    // away one of the two, 0777 the sticky bit and 01775 the write access of others, and another
    // user's link is then followed.
    const struct {
        const char *name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky world-writable folder", 01777, 0, OtherUser, false},
        {"own link there", 01777, 0, 0, true},
        {"the folder owner's link there", 01777, OtherUser, OtherUser, true},
        {"another user's link in a folder that is not sticky", 0777, 0, OtherUser, true},
        {"another user's link in a sticky folder not writable by all", 01775, 0, OtherUser, true},
    };
    for (const auto &c : cases) {
        for (bool inTheMiddle : {false, true}) {
            TempDir dir;
            const std::string shared = dir.file("shared");
            std::filesystem::create_directory(shared);
            std::filesystem::create_directory(dir.file("private"));
            const std::string secret = dir.write("private/secret", "root only\n");
            // Last name: shared/journal -> private/secret; in the middle: shared/folder -> private.
            const std::string link = shared + (inTheMiddle ? "/folder" : "/journal");
            ASSERT_EQ(symlink(inTheMiddle ? dir.file("private").c_str() : secret.c_str(), link.c_str()), 0);
            // lchown changes the link itself; chown would follow it and change the owner of what
            // it names.
            ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
            ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
            // create_directory leaves the mode to the umask, so chmod sets the exact bits the row
            // needs.
            ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
            const std::string path = inTheMiddle ? link + "/secret" : link;

            TargetPath target;
            const Result result = target.resolve(path);
            if (c.followed) {
                EXPECT_EQ(result, Result::Resolved) << c.name << (inTheMiddle ? ", in the middle" : "");
                EXPECT_EQ(target.name(), "secret") << c.name;
                EXPECT_EQ(target.kind(), FileKind::Regular) << c.name;
            } else {
                EXPECT_EQ(result, Result::Refused) << c.name << (inTheMiddle ? ", in the middle" : "");
                // The reason names the link and not the whole path, which in the middle goes on
                // with /secret. The number in the text has to be that of OtherUser.
                EXPECT_EQ(target.reason(), "the symbolic link " + link +
                                               " belongs to user 54321 in a sticky, "
                                               "world-writable folder of another user")
                    << c.name;
            }

            // The replacement goes by the same rule: a refused link leaves the file it names alone.
            ReplacementFile file;
            ASSERT_EQ(file.open(path), c.followed) << c.name;
            if (c.followed) {
                fputs("replaced\n", file.stream());
                ASSERT_TRUE(file.commit()) << c.name << ": " << file.error();
            }
            EXPECT_EQ(readFile(secret), c.followed ? "replaced\n" : "root only\n") << c.name;
            // The new contents must land in the file at the end of the link; a rename over the
            // link itself would turn it into a regular file.
            EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
            // Nothing but the secret may remain in its folder, such as a temporary file of the
            // replacement, after a commit as well as after a refusal.
            EXPECT_EQ(Testing::folderEntries(dir.file("private")), std::vector<std::string>{"secret"})
                << c.name;
        }
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
