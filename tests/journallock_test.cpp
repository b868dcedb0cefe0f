// The journal's lock: one holder at a time, released with its holder, and a lock file that cannot
// be steered elsewhere or made to hang the start.
#include "app/journal/journallock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/otheruser.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Result = JournalLock::Result;
using Testing::OtherUser;
using Testing::readFile;
using Testing::runAsUser;
using Testing::TempDir;

/// The folder of a TempDir opened as the lock takes it.
class Folder {
public:
    // O_PATH gives a descriptor that only marks the folder's place, for use as the base of
    // openat-style calls; it needs no read permission on the folder.
    explicit Folder(const std::string &path) : fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() { close(fd); }
    int fd;
};

TEST(JournalLock, OneHolderAtATimeUntilItIsReleased) {
    TempDir dir;
    Folder folder(dir.path());
    {
        // The inner block ends the life of `first`, so `after` can get the lock below only if
        // destruction gave it up.
        JournalLock first;
        ASSERT_EQ(first.acquire(folder.fd, "journal"), Result::Held) << first.reason();
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("journal.lock")));
        struct stat status;
        ASSERT_EQ(stat(dir.file("journal.lock").c_str(), &status), 0);
        // The mask keeps the setuid, setgid and sticky bits along with the permissions, so the
        // mode must be exactly 0600.
        EXPECT_EQ(status.st_mode & 07777, 0600u);

        // Both holders live in one process, so the lock must conflict between objects; a classic
        // fcntl record lock belongs to the process and would be granted twice.
        JournalLock second;
        EXPECT_EQ(second.acquire(folder.fd, "journal"), Result::Busy);
        EXPECT_EQ(second.reason(), "journal.lock: Resource temporarily unavailable");
        JournalLock other;
        EXPECT_EQ(other.acquire(folder.fd, "other"), Result::Held) << "another journal, another lock";
    }
    JournalLock after;
    EXPECT_EQ(after.acquire(folder.fd, "journal"), Result::Held) << after.reason();
    EXPECT_TRUE(std::filesystem::exists(dir.file("journal.lock"))) << "the lock file stays";
}

TEST(JournalLock, AnotherProcessHoldingItMakesItBusy) {
    TempDir dir;
    Folder folder(dir.path());
    // `ready` brings the child's result to the parent; `done` keeps the child alive, and so
    // holding, until the parent closes its write end.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child inherits this write end too; left open, its read below would never see end of
        // file and the parent's waitpid would hang.
        close(done[1]);
        JournalLock lock;
        const char held = lock.acquire(folder.fd, "journal") == Result::Held ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        char any;
        (void)!read(done[0], &any, 1);
        // _exit runs no destructors, so the lock goes with the process itself and not through
        // JournalLock's cleanup.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    char held = 0;
    // Blocks until the child has tried the lock, so the Busy check cannot run too early.
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    JournalLock lock;
    EXPECT_EQ(lock.acquire(folder.fd, "journal"), Result::Busy);
    close(done[1]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(lock.acquire(folder.fd, "journal"), Result::Held) << "a process that ended holds nothing";
    for (int fd : {ready[0], ready[1], done[0]}) close(fd);
}

TEST(JournalLock, APlantedLinkOrFifoIsNotUsed) {
    TempDir dir;
    Folder folder(dir.path());
    const std::string elsewhere = dir.file("elsewhere");
    // The link dangles: an open that followed it and created files would make `elsewhere`, which
    // the last check looks for.
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("linked.lock").c_str()), 0);
    // Opening a FIFO for reading or writing alone waits for the other end unless O_NONBLOCK is
    // set, and none ever comes here.
    ASSERT_EQ(mkfifo(dir.file("fifo.lock").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.lock"));
    const struct {
        const char *journal;
        const char *reason;
    } cases[] = {
        {"linked", "linked.lock: Too many levels of symbolic links"},
        {"fifo", "fifo.lock: not a regular file"},
        {"folder", "folder.lock: Is a directory"},
    };
    for (const auto &c : cases) {
        JournalLock lock;
        EXPECT_EQ(lock.acquire(folder.fd, c.journal), Result::Failed) << c.journal;
        EXPECT_EQ(lock.reason(), c.reason);
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the link's target must not be made";
}

TEST(JournalLock, AReadOnlyFolderServesWithAnExistingLockFileOnly) {
    TempDir dir;
    dir.write("old.lock", "");
    ASSERT_EQ(chmod(dir.file("old.lock").c_str(), 0644), 0);
    // Without write permission on the folder no entry can be created, but existing ones can still
    // be opened.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    Folder folder(dir.path());
    EXPECT_TRUE(runAsUser(OtherUser, [&] {
        JournalLock existing, missing;
        return existing.acquire(folder.fd, "old") == Result::Held &&
               missing.acquire(folder.fd, "new") == Result::Failed &&
               missing.reason() == "new.lock: Permission denied";
    }));
    chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
