// A file replaced whole: written to a temporary file beside it, synced to disk and renamed over it,
// so that the file always holds either its old or its new contents, never a part of them.
#pragma once

#include <cstdio>
#include <string>

namespace Orvik {
namespace VARN {

class ReplacementFile {
public:
    ReplacementFile() = default;
    /// Removes the temporary file unless commit succeeded.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    /// Creates the temporary file in the folder of the file that `path` names; a symbolic link is
    /// followed to its target, so that the link stays a link. False when it cannot be made.
    bool open(const std::string &path);
    /// Where the new contents go; owned by this object, null before a successful open.
    FILE *stream() const { return file; }
    /// Flushes and syncs the temporary file and renames it over the target. False, and the target
    /// untouched, when any write, the sync or the rename failed.
    bool commit();

private:
    void discard();

    FILE *file = nullptr;
    /// The file finally replaced: `path` with its symbolic links followed.
    std::string target;
    std::string temporary;
};

}  // namespace VARN
}  // namespace Orvik
