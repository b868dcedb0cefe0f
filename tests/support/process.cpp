// Child process runner for end-to-end tests.
#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace Testing {

ProcessResult runProcess(const std::vector<std::string> &arguments, const std::string &inputFile,
                         const std::string &workDir) {
    const std::string outFile = workDir + "/process.stdout", errFile = workDir + "/process.stderr";
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        int in = open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ProcessResult result{-1, "", ""};
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(outFile);
    result.errors = readFile(errFile);
    return result;
}

std::string binPath(const std::string &name) { return std::string(VARN_BIN_DIR) + "/" + name; }

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
