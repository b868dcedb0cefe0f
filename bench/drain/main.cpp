// drain: stands for the SeedLink server in benchmarks. Runs a command with descriptor 63 on a pipe,
// reads the pipe as fast as it can, counts the packets and records on it, and reports them with the
// times and the command's own resource use (wait4), as one line of name=value pairs:
//   records packets bytes   what came through the channel
//   first last exit         seconds after the start: first byte, last byte, end of the command
//   user sys                CPU seconds of the command alone
//   maxrss_kib              its peak resident memory (includes the few pages of the drain's fork)
//   status valid            its exit status, and 1 when the channel held whole, valid packets only
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/drain/packetcounter.h"
#include "seedlink/plugin.h"

using namespace Orvik::VARN;

namespace {

constexpr size_t ReadSize = 1 << 20;
// Untouched until after the fork, so that the child's peak memory does not count it.
char chunk[ReadSize];

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

int usage() {
    std::fputs(
        "Usage: drain [--pipe-size BYTES] [--stdout FILE] -- COMMAND [ARG...]\n"
        "Runs COMMAND with descriptor 63 on a pipe (of BYTES, default 1 MiB) and its standard output on\n"
        "FILE (default /dev/null), reads the pipe to its end and reports what came through.\n",
        stderr);
    return 2;
}

/// Starts the command with the pipe's write end as descriptor 63; its pid, or -1.
pid_t start(char **command, int channel, const char *output) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(channel, PluginChannelFd) < 0) _exit(127);
    execvp(command[0], command);
    std::fprintf(stderr, "drain: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
}

}  // namespace

int main(int argc, char **argv) {
    long pipeSize = 1 << 20;
    const char *output = "/dev/null";
    int i = 1;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (std::strcmp(argv[i], "--pipe-size") == 0)
            pipeSize = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--stdout") == 0)
            output = argv[i + 1];
        else
            return usage();
    }
    if (i + 1 >= argc || std::strcmp(argv[i], "--") != 0) return usage();

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("drain: pipe");
        return 2;
    }
    if (fcntl(fds[1], F_SETPIPE_SZ, int(pipeSize)) < 0) std::perror("drain: pipe size");
    double begin = now();
    pid_t pid = start(argv + i + 1, fds[1], output);
    if (pid < 0) {
        std::perror("drain: fork");
        return 2;
    }
    close(fds[1]);

    Bench::PacketCounter counter;
    bool valid = true;
    double first = 0, last = 0;
    for (;;) {
        ssize_t got = read(fds[0], chunk, ReadSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        last = now() - begin;
        if (counter.bytes == 0) first = last;
        valid = counter.feed(chunk, size_t(got)) && valid;
    }
    int status = 0;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("drain: wait4");
        return 2;
    }
    double exited = now() - begin;
    valid = valid && counter.atBoundary();
    std::printf(
        "records=%llu packets=%llu bytes=%llu first=%.6f last=%.6f exit=%.6f user=%.6f sys=%.6f "
        "maxrss_kib=%ld status=%d valid=%d\n",
        static_cast<unsigned long long>(counter.records), static_cast<unsigned long long>(counter.packets),
        static_cast<unsigned long long>(counter.bytes), first, last, exited, seconds(usage.ru_utime),
        seconds(usage.ru_stime), usage.ru_maxrss,
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), int(valid));
    return 0;
}
