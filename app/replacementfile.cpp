// Whole-file replacement through a synced temporary file and rename.
#include "app/replacementfile.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Orvik {
namespace VARN {

namespace {

// As many links as the kernel itself follows before it gives up with ELOOP.
const int MaxLinks = 40;

/// The file that `path` names once every symbolic link on its last component is followed; the
/// file need not exist. False on a loop or an unreadable link.
bool followLinks(std::string path, std::string &target) {
    for (int links = 0; links <= MaxLinks; ++links) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = path;
            return true;
        }
        std::vector<char> buffer(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0 || size_t(length) >= buffer.size()) return false;
        const std::string link(buffer.data(), size_t(length));
        const size_t slash = path.rfind('/');
        path = (!link.empty() && link[0] == '/') || slash == std::string::npos
                   ? link
                   : path.substr(0, slash + 1) + link;
    }
    return false;
}

/// The permissions a replaced file keeps: those of the file there now, or for a new file what
/// open() would give under the current umask.
mode_t replacementMode(const std::string &target) {
    struct stat info;
    if (stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::open(const std::string &path) {
    discard();
    if (!followLinks(path, target)) return false;

    std::vector<char> name(target.begin(), target.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof(suffix));
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temporary = name.data();

    if (fchmod(fd, replacementMode(target)) != 0 || !(file = fdopen(fd, "w"))) {
        ::close(fd);
        unlink(temporary.c_str());
        temporary.clear();
        return false;
    }
    return true;
}

bool ReplacementFile::commit() {
    if (!file) return false;
    const bool written = fflush(file) == 0 && !ferror(file) && fsync(fileno(file)) == 0;
    const bool closed = fclose(file) == 0;
    file = nullptr;
    if (!written || !closed || rename(temporary.c_str(), target.c_str()) != 0) {
        discard();
        return false;
    }
    temporary.clear();
    return true;
}

void ReplacementFile::discard() {
    if (file) fclose(file);
    file = nullptr;
    if (!temporary.empty()) unlink(temporary.c_str());
    temporary.clear();
}

}  // namespace VARN
}  // namespace Orvik
