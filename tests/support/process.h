// Runs the project's executables as child processes, in the foreground or in the background, with
// chosen standard input and plugin channel, and collects their exit status and output.
#pragma once

#include <sys/types.h>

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

/// A child process that runs while the test goes on, to be signalled and waited for.
class ChildProcess {
public:
    ChildProcess() = default;
    /// Kills (SIGKILL) and reaps a child that still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    /// Starts `arguments[0]` (a path) with the arguments; standard input from `inputFile` (/dev/null
    /// when empty), standard output and error into files in `workDir`, and, when `channelFd` is not
    /// negative, that descriptor as the child's descriptor 63. False when no child could be made.
    bool start(const std::vector<std::string> &arguments, const std::string &workDir, int channelFd = -1,
               const std::string &inputFile = "");
    /// Standard error of the children started from now on goes to `fd` (dup2'ed, the caller keeps
    /// it) instead of a file; errors() then reads nothing.
    void redirectErrors(int fd) { errorFd = fd; }
    /// The children started from now on may map no more than `bytes` of address space (RLIMIT_AS).
    void limitAddressSpace(size_t bytes) { addressSpace = bytes; }
    /// Sends `signal`; false when the child is not running.
    bool signal(int signal);
    /// Waits up to `timeoutMs` milliseconds (negative: as long as it takes) for the child to end.
    /// Returns its status as ProcessResult gives it, or -1 while it still runs.
    int wait(int timeoutMs = -1);
    /// The child's process ID; -1 before it started and after it was reaped.
    pid_t id() const { return pid; }
    /// What the child wrote to standard output and standard error so far.
    std::string output() const;
    std::string errors() const;

private:
    pid_t pid = -1;
    int status = -1;
    std::string outFile, errFile;
    int errorFd = -1;         ///< see redirectErrors; -1: the file
    size_t addressSpace = 0;  ///< see limitAddressSpace; 0: no limit
};

/// Runs `arguments[0]` (a path) with the arguments, standard input read from `inputFile` (/dev/null
/// when empty), and, when `channelFd` is not negative, that descriptor as its descriptor 63; waits
/// for it. Output is collected through files in `workDir`.
ProcessResult runProcess(const std::vector<std::string> &arguments, const std::string &inputFile,
                         const std::string &workDir, int channelFd = -1);

/// The path of a project executable in the build's bin folder.
std::string binPath(const std::string &name);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
