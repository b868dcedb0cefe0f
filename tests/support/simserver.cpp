// Background varn_sim for end-to-end tests.
#include "tests/support/simserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace Testing {

// Runs the server as a child process, with a pipe for its first output line and a file for its
// errors. The start call forks, reads the port from the pipe and keeps it for the address; stop
// sends SIGTERM and reaps the child. Both share the process ID: above 0 it stands for a child
// still to be reaped, and stop resets it, so stopping twice does no harm.
SimServer::~SimServer() { stop(); }

bool SimServer::start(const std::vector<std::string> &arguments, const std::string &workDir) {
    errorFile = workDir + "/varn_sim.stderr";
    std::vector<std::string> all = {binPath("varn_sim"), "--port", "0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers refer to the strings in the list above, which must therefore not change again
    // before execv.
    for (std::string &argument : all) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
        // A test that dies without its destructors must not leave the server running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's copy of the write end open, a child that exits early would not give end of
    // file here, and the loop would wait for its timeout.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (pid > 0 && poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // An empty line or text without a leading number gives 0, so an early exit and a timeout
    // without output both end in the failure branch.
    listenPort = static_cast<unsigned>(std::atoi(line.c_str()));
    if (pid < 0 || listenPort == 0) {
        stop();
        return false;
    }
    return true;
}

int SimServer::stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    pid_t done = waitpid(pid, &status, 0);
    pid = -1;
    if (done < 0) return -1;
    // SIGTERM is 15, so a server that it kills gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SimServer::errors() const { return readFile(errorFile); }

std::vector<std::string> emptyWindowSession(const SimServer &server) {
    return {"-I", server.address(), "--begin", "2023-01-01 00:00:00", "--end", "2023-01-01 00:00:00"};
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
