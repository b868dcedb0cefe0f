// One plugin per journal: an exclusive advisory lock (flock) on "<journal>.lock" beside the journal,
// held for as long as the object lives, so that a second plugin given the same journal cannot start
// and overwrite the first one's states.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {

class JournalLock {
public:
    enum class Result {
        Held,    ///< this process holds the lock
        Busy,    ///< another process holds it
        Failed,  ///< the lock file cannot be made or opened (reason() tells why)
    };

    JournalLock() = default;
    /// Releases the lock; the lock file stays, since removing it would let a third process lock a
    /// new file while a second one still holds the old.
    ~JournalLock();
    JournalLock(const JournalLock &) = delete;
    JournalLock &operator=(const JournalLock &) = delete;

    /// Takes the lock on `name`.lock in the folder `folder` (a descriptor usable with *at() calls, not
    /// owned), without waiting. The lock file is made (mode 0600) where it is missing, never through a
    /// symbolic link; an existing one is opened read-only where it cannot be written.
    Result acquire(int folder, const std::string &name);
    /// Why the lock was not taken.
    const std::string &reason() const { return why; }

private:
    void release();

    int fd = -1;
    std::string why;
};

}  // namespace VARN
}  // namespace Orvik
