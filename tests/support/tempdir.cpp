// The temporary folder fixture and whole-file helpers.
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

// Gives a test its own folder and reads, writes and lists files for it. The constructor lets
// mkdtemp fill in the pattern and create the folder; if that fails, the test gets a failure and
// the root stays empty, which tells the destructor to remove nothing. Paths inside the folder are
// good only while the object lives.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varn-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    else
        root = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports file system errors without throwing, which in a destructor
    // would end the program.
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &content) const {
    const std::string path = file(name);
    EXPECT_TRUE(writeFile(path, content)) << path;
    return path;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream buffers its output, so the flush brings out a failed write while it can still be
    // returned. A failed open gives false here too.
    return bool(out.flush());
}

std::vector<std::string> folderEntries(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code error;
    // On an error the iterator equals the end, so the loop does not run.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // The system lists entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

bool makeSocketFile(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) return false;
    // The address was zeroed and its last byte is not written, so the path stays terminated.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
