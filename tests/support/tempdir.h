// Test fixture for a per-test temporary folder that is removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

/// A fresh folder below $TMPDIR (or /tmp); the destructor removes it recursively.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return root; }
    /// The path of `name` inside the folder.
    std::string file(const std::string &name) const { return root + "/" + name; }
    /// Writes `content` to `name` inside the folder (adding a failure when it cannot) and returns
    /// the file's path.
    std::string write(const std::string &name, const std::string &content) const;

private:
    std::string root;
};

/// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string &path);
/// Replaces the file's content; false when it cannot be written.
bool writeFile(const std::string &path, const std::string &content);

/// The names in `folder`, sorted; empty when it cannot be read.
std::vector<std::string> folderEntries(const std::string &folder);
/// Binds a Unix socket at `path`, which leaves a socket file there; false when it cannot be made.
bool makeSocketFile(const std::string &path);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
