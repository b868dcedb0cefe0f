// The walk of a path name by name, with the kernel's protected-symlinks rule applied in user space.
#include "app/journal/targetpath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace Orvik {
namespace VARN {

namespace {

// As many links as the kernel itself follows before it gives up with ELOOP.
const int MaxLinks = 40;

/// The names between the slashes, empty ones and "." dropped. A path that ends in a slash names a
/// folder, which "." at its end keeps in view.
void pushNames(const std::string &path, std::deque<std::string> &names) {
    std::deque<std::string> parsed;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string name = path.substr(start, slash - start);
        if (!name.empty() && name != ".") parsed.push_back(name);
        start = slash + 1;
    }
    if (parsed.empty() || path.back() == '/') parsed.push_back(".");
    names.insert(names.begin(), parsed.begin(), parsed.end());
}

/// The kernel's rule for following a link (fs.protected_symlinks): in a sticky, world-writable folder
/// only links of the follower or of the folder's owner are followed, so that no user can steer
/// another one's writes through a link planted in /tmp.
bool mayFollow(const struct stat &folder, const struct stat &link) {
    if (link.st_uid == geteuid()) return true;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return folder.st_uid == link.st_uid;
}

FileKind kindOf(const struct stat &status) {
    if (S_ISREG(status.st_mode)) return FileKind::Regular;
    if (S_ISCHR(status.st_mode)) return FileKind::CharacterDevice;
    return FileKind::Other;
}

const char *kindText(const struct stat &status) {
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISBLK(status.st_mode)) return "a block device";
    return "neither a regular file nor a character device";
}

/// The text of the link `name` in `folder`, provided it is still the link whose status was checked
/// (`checked`): read through a descriptor of the link itself, so that one put in its place since is
/// not read instead. 0, or the errno value of what failed.
int readCheckedLink(int folder, const std::string &name, const struct stat &checked, std::string &text) {
    const int link = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return errno;
    int error = 0;
    struct stat status;
    std::vector<char> buffer(size_t(checked.st_size > 0 ? checked.st_size : 4095) + 1);
    ssize_t length = -1;
    if (fstat(link, &status) != 0)
        error = errno;
    else if (!S_ISLNK(status.st_mode) || status.st_dev != checked.st_dev || status.st_ino != checked.st_ino)
        error = EAGAIN;
    else if ((length = readlinkat(link, "", buffer.data(), buffer.size())) < 0)
        error = errno;
    else if (size_t(length) >= buffer.size())
        error = ENAMETOOLONG;
    else if (length == 0)
        error = ENOENT;
    else
        text.assign(buffer.data(), size_t(length));
    ::close(link);
    return error;
}

std::string joined(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

TargetPath::~TargetPath() {
    if (folderFd >= 0) ::close(folderFd);
}

TargetPath::Result TargetPath::fail(Result result, const std::string &reason) {
    why = reason;
    return result;
}

TargetPath::Result TargetPath::resolve(const std::string &path) {
    if (folderFd >= 0) ::close(folderFd);
    folderFd = -1;
    fileName.clear();
    fileKind = FileKind::Missing;
    fileStatus = {};
    why.clear();
    if (path.empty()) return fail(Result::Unreachable, "empty path");

    // `shown` is the walked path as a reader of the messages would write it.
    std::string shown = path[0] == '/' ? "/" : "";
    int folder = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fail(Result::Unreachable, strerror(errno));
    std::deque<std::string> names;
    pushNames(path, names);

    const auto unreachable = [&](const std::string &reason) {
        ::close(folder);
        return fail(Result::Unreachable, reason);
    };
    for (int links = 0; !names.empty();) {
        const std::string name = names.front();
        names.pop_front();
        const std::string here = joined(shown, name);
        struct stat status;
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && names.empty()) {  // a file that is yet to be made
                fileName = name;
                break;
            }
            return unreachable(here + ": " + strerror(errno));
        }

        if (S_ISLNK(status.st_mode)) {
            if (++links > MaxLinks) return unreachable(here + ": " + strerror(ELOOP));
            struct stat folderStatus;
            if (fstat(folder, &folderStatus) != 0) return unreachable(here + ": " + strerror(errno));
            if (!mayFollow(folderStatus, status)) {
                ::close(folder);
                return fail(Result::Refused, "the symbolic link " + here + " belongs to user " +
                                                 std::to_string(status.st_uid) +
                                                 " in a sticky, world-writable folder of another user");
            }
            std::string target;
            if (const int error = readCheckedLink(folder, name, status, target))
                return unreachable(here + ": " + strerror(error));
            if (target[0] == '/') {
                const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) return unreachable(strerror(errno));
                ::close(folder);
                folder = root;
                shown = "/";
            }
            pushNames(target, names);
            continue;
        }

        if (names.empty()) {
            fileName = name;
            fileKind = kindOf(status);
            fileStatus = status;
            if (fileKind == FileKind::Other) why = kindText(status);
            break;
        }
        if (name == ".") continue;
        if (!S_ISDIR(status.st_mode)) return unreachable(here + ": " + strerror(ENOTDIR));
        const int next = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return unreachable(here + ": " + strerror(errno));
        ::close(folder);
        folder = next;
        shown = here;
    }
    folderFd = folder;
    return Result::Resolved;
}

int TargetPath::openFile(int flags, mode_t mode) const {
    return openat(folderFd, fileName.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

}  // namespace VARN
}  // namespace Orvik
