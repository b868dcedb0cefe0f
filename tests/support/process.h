// Runs one of the project's executables as a child process with chosen standard input and collects
// its exit status and output, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

struct ProcessResult {
    int status;          ///< the exit status, or 128 + the signal number when a signal ended it
    std::string output;  ///< standard output
    std::string errors;  ///< standard error
};

/// Runs `arguments[0]` (a path) with the arguments, standard input read from `inputFile` (/dev/null
/// when empty), and waits for it. Output is collected through files in `workDir`.
ProcessResult runProcess(const std::vector<std::string> &arguments, const std::string &inputFile,
                         const std::string &workDir);

/// The path of a project executable in the build's bin folder.
std::string binPath(const std::string &name);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
