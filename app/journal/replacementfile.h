// A file replaced whole: written to a temporary file beside it, synced to disk and renamed over it,
// so that the file always holds either its old or its new contents, never a part of them. A character
// device (/dev/null) is written through instead.
#pragma once

#include <cstdio>
#include <string>

#include "app/journal/targetpath.h"

namespace Orvik {
namespace VARN {

class ReplacementFile {
public:
    ReplacementFile() = default;
    /// Removes the temporary file unless commit succeeded.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    /// Resolves `path` as TargetPath does (a symbolic link is followed to its target, so that the link
    /// stays a link, where the protected-symlinks rule allows) and makes the temporary file in the
    /// target's folder, with the permissions of the file there now or, for a new one, those that the
    /// umask gives; a character device is opened for writing instead, without blocking. False, with
    /// error() telling why, when the path is refused, names anything else, or the file cannot be made.
    bool open(const std::string &path);
    /// Where the new contents go; owned by this object, null before a successful open.
    FILE *stream() const { return file; }
    /// Flushes and syncs the temporary file and renames it over the target (a device is only
    /// flushed). False, with error() set and the target untouched, when any write, the sync or the
    /// rename failed.
    bool commit();
    /// Drops what open made: the temporary file is removed, the target stays as it was.
    void discard();
    /// Why the last open or commit failed.
    const std::string &error() const { return why; }

private:
    bool fail(const std::string &reason);

    TargetPath target;
    FILE *file = nullptr;
    /// The temporary file's name in the target's folder; empty when writing through a device.
    std::string temporary;
    std::string why;
};

}  // namespace VARN
}  // namespace Orvik
