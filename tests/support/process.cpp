// Child processes for end-to-end tests.
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "seedlink/plugin.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// A child ended by SIGKILL, signal 9, gives 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ChildProcess::~ChildProcess() {
    // Besides skipping a child that was never started or is already reaped, this keeps kill() from
    // getting 0 or -1, which address whole groups of processes.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool ChildProcess::start(const std::vector<std::string> &arguments, const std::string &workDir, int channelFd,
                         const std::string &inputFile) {
    outFile = workDir + "/process.stdout";
    errFile = workDir + "/process.stderr";
    std::vector<char *> argv;
    // The pointers refer to the caller's strings, which outlive the fork and the execv; execv does
    // not modify them despite the cast.
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        int in = open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        // Standard streams first: with many descriptors open, one of these files may itself be
        // descriptor 63, and placing the channel there first would send the output into the channel.
        dup2(in, 0);
        dup2(out, 1);
        // The error file is created even when errorFd replaces it, which is why errors() then
        // reads an empty text.
        dup2(errorFd >= 0 ? errorFd : err, 2);
        if (channelFd >= 0 && dup2(channelFd, PluginChannelFd) < 0) _exit(126);
        const rlimit limit = {rlim_t(addressSpace), rlim_t(addressSpace)};
        // Set just before execv, which keeps resource limits, so that the limit holds for the new
        // program.
        if (addressSpace > 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        execv(argv[0], argv.data());
        // Reached only when execv fails. start() has already returned true in the parent by then,
        // so a missing program shows up as status 127 from wait(), and a failed setup step as 126.
        _exit(127);
    }
    return pid > 0;
}

bool ChildProcess::signal(int signal) { return pid > 0 && kill(pid, signal) == 0; }

int ChildProcess::wait(int timeoutMs) {
    for (int waited = 0; pid > 0; waited += 10) {
        int raw = 0;
        // A negative timeout blocks in waitpid, so one pass is enough. Otherwise WNOHANG returns 0
        // while the child runs, and the loop sleeps 10 ms between looks.
        const pid_t done = waitpid(pid, &raw, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == pid) {
            // Ends the loop and keeps signal() and the destructor away from a process ID that the
            // system may reuse. Later calls of wait() skip the loop and return the stored status.
            pid = -1;
            status = statusOf(raw);
        } else if (done < 0 || waited >= timeoutMs) {
            return -1;
        } else {
            usleep(10000);
        }
    }
    return status;
}

std::string ChildProcess::output() const { return readFile(outFile); }

std::string ChildProcess::errors() const { return readFile(errFile); }

ProcessResult runProcess(const std::vector<std::string> &arguments, const std::string &inputFile,
                         const std::string &workDir, int channelFd) {
    ChildProcess child;
    // Status -1 here means that the fork failed; the wait below has no time limit.
    if (!child.start(arguments, workDir, channelFd, inputFile)) return {-1, "", ""};
    const int status = child.wait();
    return {status, child.output(), child.errors()};
}

std::string binPath(const std::string &name) { return std::string(VARN_BIN_DIR) + "/" + name; }

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
