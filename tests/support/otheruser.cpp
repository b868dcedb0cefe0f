// A check run in a child process under another user.
#include "tests/support/otheruser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace Orvik {
namespace VARN {
namespace Testing {

bool runAsUser(uid_t user, const std::function<bool()> &check) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
