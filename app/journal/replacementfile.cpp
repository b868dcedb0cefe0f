// Whole-file replacement through a synced temporary file and rename, all inside one opened folder.
#include "app/journal/replacementfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace Orvik {
namespace VARN {

namespace {

/// The permissions a replaced file keeps: those of the file there now, or for a new file what
/// open() would give under the current umask.
mode_t replacementMode(const TargetPath &target) {
    if (target.kind() == FileKind::Regular) return target.status().st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

/// `name` with six random letters or digits appended, as mkstemp makes them.
std::string temporaryName(const std::string &name) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof(random), GRND_NONBLOCK) != ssize_t(sizeof(random))) {
        // Early at boot the kernel may have no random bytes yet; O_EXCL keeps any name safe, so a
        // name that differs from try to try is enough.
        static unsigned long counter = 0;
        unsigned long seed =
            (unsigned long)getpid() * 2654435761ul + (unsigned long)time(nullptr) + ++counter * 40503ul;
        for (unsigned char &byte : random) {
            byte = (unsigned char)seed;
            seed = seed * 6364136223846793005ul + 1442695040888963407ul;
        }
    }
    std::string text = name + ".";
    for (unsigned char byte : random) text += letters[byte % (sizeof(letters) - 1)];
    return text;
}

// Tries of fresh random names before the temporary file counts as impossible to make.
const int MaxNameTries = 100;

}  // namespace

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::fail(const std::string &reason) {
    why = reason;
    return false;
}

bool ReplacementFile::open(const std::string &path) {
    discard();
    why.clear();
    if (target.resolve(path) != TargetPath::Result::Resolved) return fail(target.reason());

    int fd = -1;
    switch (target.kind()) {
        case FileKind::Other:
            return fail(target.reason());
        case FileKind::CharacterDevice:
            // Without O_NONBLOCK a terminal or a device that never takes the bytes would hold the
            // shut-down forever; a write it cannot take at once fails instead.
            fd = target.openFile(O_WRONLY | O_NONBLOCK);
            if (fd < 0) return fail(strerror(errno));
            struct stat status;
            if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
                ::close(fd);
                return fail("changed while it was opened");
            }
            break;
        case FileKind::Missing:
        case FileKind::Regular:
            for (int tries = 0; fd < 0 && tries < MaxNameTries; ++tries) {
                const std::string name = temporaryName(target.name());
                fd = openat(target.folder(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0)
                    temporary = name;
                else if (errno != EEXIST)
                    break;
            }
            if (fd < 0) return fail(strerror(errno));
            if (fchmod(fd, replacementMode(target)) != 0) {
                const int error = errno;
                ::close(fd);
                discard();
                return fail(strerror(error));
            }
            break;
    }
    if (!(file = fdopen(fd, "w"))) {
        const int error = errno;
        ::close(fd);
        discard();
        return fail(strerror(error));
    }
    return true;
}

bool ReplacementFile::commit() {
    if (!file) return fail("not open");
    errno = 0;
    const bool device = temporary.empty();
    bool written = fflush(file) == 0 && !ferror(file) && (device || fsync(fileno(file)) == 0);
    int error = errno;
    const bool closed = fclose(file) == 0;
    if (written && !closed) error = errno;
    file = nullptr;
    if (written && closed && !device &&
        renameat(target.folder(), temporary.c_str(), target.folder(), target.name().c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written || !closed) {
        discard();
        return fail(error ? strerror(error) : "write failed");
    }
    if (!device) {
        temporary.clear();
        // The rename reaches the disk with the folder's own sync; without it a power loss may bring
        // back the old journal. A folder that cannot be opened for it keeps the rename all the same.
        const int folder = openat(target.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            ::close(folder);
        }
    }
    return true;
}

void ReplacementFile::discard() {
    if (file) fclose(file);
    file = nullptr;
    if (!temporary.empty()) unlinkat(target.folder(), temporary.c_str(), 0);
    temporary.clear();
}

}  // namespace VARN
}  // namespace Orvik
