// The fuzzing process's scratch folder.
#include "fuzz/support/scratchfile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace Orvik {
namespace VARN {
namespace Fuzzing {

namespace {

std::string folder;

void removeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::string scratchPath(const std::string &name) {
    if (folder.empty()) {
        // A memory file system where there is one: the journal is written through fsync.
        const char *tmp = getenv("TMPDIR");
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
        std::string pattern = base + "/varn_fuzz.XXXXXX";
        if (mkdtemp(&pattern[0])) {
            folder = pattern;
            atexit(removeFolder);
        }
    }
    return folder + "/" + name;
}

bool writeScratch(const std::string &path, const std::string &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace Fuzzing
}  // namespace VARN
}  // namespace Orvik
