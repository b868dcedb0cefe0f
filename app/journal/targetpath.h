// The path of a file that the plugin reads and replaces whole (the journal), walked one name at a
// time: the folder that holds the file is opened, symbolic links are followed only where the kernel's
// protected-symlinks rule would follow them, and the kind of file found at the end is told.
#pragma once

#include <sys/stat.h>

#include <string>

namespace Orvik {
namespace VARN {

/// What a path names once its symbolic links are followed.
enum class FileKind {
    Missing,          ///< nothing by that name (yet) in the folder
    Regular,          ///< a regular file
    CharacterDevice,  ///< written through, never replaced (/dev/null)
    Other,            ///< a FIFO, a directory, a socket or a block device
};

class TargetPath {
public:
    enum class Result {
        Resolved,     ///< folder(), name() and kind() tell what the path names
        Refused,      ///< a symbolic link that another user planted in a shared folder
        Unreachable,  ///< a folder is missing or cannot be searched, or the links loop
    };

    TargetPath() = default;
    /// Closes the folder.
    ~TargetPath();
    TargetPath(const TargetPath &) = delete;
    TargetPath &operator=(const TargetPath &) = delete;

    /// Walks `path` from the root or the working folder, every folder opened without following a link
    /// in its place, so that none can be swapped in between the check and the use. A symbolic link is
    /// followed only when its owner is this process's effective user, or its folder is not both sticky
    /// and world-writable, or its owner owns that folder. Anything but Resolved leaves reason() set.
    Result resolve(const std::string &path);

    /// The folder that holds the file, open for use as the folder of *at() calls; owned, -1 before a
    /// resolution that got as far.
    int folder() const { return folderFd; }
    /// The file's own name in folder(), never a symbolic link at the time of resolution.
    const std::string &name() const { return fileName; }
    FileKind kind() const { return fileKind; }
    /// The file's status; meaningful unless kind() is Missing.
    const struct stat &status() const { return fileStatus; }
    /// Why the path is not Resolved, or, for FileKind::Other, what the file is ("a FIFO").
    const std::string &reason() const { return why; }

    /// Opens the file in folder() with `flags`, never following a link and never making it the
    /// controlling terminal; the descriptor is the caller's, -1 (errno set) on failure.
    int openFile(int flags, mode_t mode = 0) const;

private:
    Result fail(Result result, const std::string &reason);

    int folderFd = -1;
    std::string fileName;
    FileKind fileKind = FileKind::Missing;
    struct stat fileStatus = {};
    std::string why;
};

}  // namespace VARN
}  // namespace Orvik
