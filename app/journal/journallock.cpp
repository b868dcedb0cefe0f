// The journal's lock file and its flock.
#include "app/journal/journallock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Orvik {
namespace VARN {

JournalLock::~JournalLock() { release(); }

void JournalLock::release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

JournalLock::Result JournalLock::acquire(int folder, const std::string &name) {
    release();
    why.clear();
    const std::string lockName = name + ".lock";
    // O_NONBLOCK: a FIFO planted under the lock's name must not hold the start-up.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd = openat(folder, lockName.c_str(), O_RDWR | O_CREAT | flags, 0600);
    // flock needs no write access: a lock file left in a folder that is read-only now still serves.
    int error = errno;
    if (fd < 0 && (error == EACCES || error == EROFS || error == EPERM)) {
        fd = openat(folder, lockName.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno != ENOENT) error = errno;
    }
    if (fd < 0) {
        why = lockName + ": " + strerror(error);
        return Result::Failed;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = lockName + ": not a regular file";
        release();
        return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Result::Held;
    error = errno;
    release();
    why = lockName + ": " + strerror(error);
    return error == EWOULDBLOCK ? Result::Busy : Result::Failed;
}

}  // namespace VARN
}  // namespace Orvik
