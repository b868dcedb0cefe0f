/*
 * Drives the application base class through its phases and its signal handling, using small
 * subclasses that record calls or expose inherited state. The phase tests call exec and compare
 * its result with what the overridden phases returned or passed to exit. The signal tests never
 * call exec: constructing the object is enough for a raised signal, or a direct call of the
 * handler, to reach it through the static pointer _app. That pointer is shared by the whole
 * process, so each test keeps its object local and leaves the pointer null for the next one.
 */
#include "client/application.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Orvik {
namespace VARN {
namespace {

// Records the order of the phases and lets each test choose their results.
class Recorder : public Application {
public:
    Recorder() : Application(0, nullptr) {}
    std::vector<std::string> calls;
    bool initResult = true;
    bool runResult = true;
    int exitInRun = -2;  // -2: do not call exit from run

    bool initCommandLine() override {
        calls.push_back("commandline");
        return true;
    }
    bool initConfiguration() override {
        calls.push_back("configuration");
        return true;
    }
    bool validateParameters() override {
        calls.push_back("validate");
        return initResult;
    }
    bool run() override {
        calls.push_back("run");
        // This is the member exit, not the C library's: it returns, so runResult still goes back
        // to exec afterwards.
        if (exitInRun != -2) exit(exitInRun);
        return runResult;
    }
    void done() override {
        calls.push_back("done");
        Application::done();
    }
    bool flag() const { return exitRequested; }
};

TEST(Application, DefaultPhasesExitWithZero) {
    Application app(0, nullptr);
    EXPECT_EQ(app.exec(), 0);
}

TEST(Application, PhaseOrder) {
    Recorder app;
    EXPECT_EQ(app.exec(), 0);
    // The command line phase is expected on both sides of the configuration phase, hence its two
    // entries.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"commandline", "configuration", "commandline", "validate",
                                                   "run", "done"}));
    EXPECT_TRUE(app.flag());
}

TEST(Application, FailedInitSkipsRunAndStillCallsDone) {
    Recorder app;
    app.initResult = false;
    EXPECT_EQ(app.exec(), 1);
    EXPECT_EQ(app.calls.back(), "done");
    for (const std::string &c : app.calls) EXPECT_NE(c, "run");
}

TEST(Application, RunResultAndExitCodes) {
    struct Case {
        bool runResult;
        int exitInRun;
        int expected;
    };
    // With {false, 7, 7} the failed run finds 7 already set and keeps it; with {false, 0, 1}
    // exit(0) leaves a code of 0, which the failure still turns into 1.
    const Case cases[] = {
        {false, -2, 1},                 // a failed run turns 0 into 1
        {true, -2, 0},  {false, 7, 7},  // a code set by exit stays
        {true, 3, 3},   {true, 0, 0},  {false, 0, 1},
    };
    for (const Case &c : cases) {
        Recorder app;
        app.runResult = c.runResult;
        app.exitInRun = c.exitInRun;
        EXPECT_EQ(app.exec(), c.expected) << c.runResult << " " << c.exitInRun;
    }
}

TEST(Application, InterruptWithoutApplicationDoesNothing) {
    ASSERT_EQ(Application::_app, nullptr);
    Application::Interrupt(SIGTERM);
}

class Interrupted : public Application {
public:
    Interrupted() : Application(0, nullptr) {}
    int code() const { return exitCode; }
    bool flag() const { return exitRequested; }
    void setCode(int c) { exitCode = c; }
};

TEST(Application, InterruptKeepsCodeExceptAbortAndSegv) {
    const struct {
        int signal;
        int expected;
    } cases[] = {{SIGTERM, 5}, {SIGINT, 5}, {SIGABRT, -1}, {SIGSEGV, -1}, {SIGUSR1, 5}};
    for (const auto &c : cases) {
        Interrupted app;
        // Starting from 5 tells a kept code apart from both the default success 0 and the -1 of an
        // abort.
        app.setCode(5);
        Application::Interrupt(c.signal);
        EXPECT_TRUE(app.flag());
        EXPECT_EQ(app.code(), c.expected) << c.signal;
    }
}

TEST(Application, DestructorUnregisters) {
    {
        Application app(0, nullptr);
        EXPECT_EQ(Application::_app, &app);
    }
    EXPECT_EQ(Application::_app, nullptr);
}

TEST(Application, SignalsReachTheApplicationAndPipeIsIgnored) {
    Interrupted app;
    app.setCode(0);
    raise(SIGHUP);  // ignored: the test process survives
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    EXPECT_EQ(write(fds[0], "x", 1), -1);  // no SIGPIPE, an error instead
    EXPECT_EQ(errno, EPIPE);
    close(fds[0]);
    // Neither the hangup nor the broken pipe may count as a request to exit; only the SIGTERM
    // below does.
    EXPECT_FALSE(app.flag());
    raise(SIGTERM);
    EXPECT_TRUE(app.flag());
    EXPECT_EQ(app.code(), 0);
}

// An exit that closes a descriptor, as the plugin's does, sets errno; the interrupted code must find
// the errno of its own last call.
class ClosingExit : public Application {
public:
    ClosingExit() : Application(0, nullptr) {}
    void exit(int code) override {
        Application::exit(code);
        EXPECT_EQ(close(-1), -1);  // EBADF
    }
    bool flag() const { return exitRequested; }
};

TEST(Application, TheSignalHandlerLeavesErrnoAsItWas) {
    ClosingExit app;
    // EDOM differs from the EBADF that close leaves inside the handler, so finding it again proves
    // that errno was restored.
    errno = EDOM;
    raise(SIGTERM);
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(app.flag());
}

// A signal that arrives while a write blocks on a full pipe must not fail the write: the plugin
// would take that for a broken SeedLink link.
TEST(Application, SignalDuringBlockedWriteDoesNotFailIt) {
    Interrupted app;
    app.setCode(0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Non-blocking only while filling: the loop ends when a whole block no longer fits, and the
    // write under test then has to block.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (write(fds[1], block, sizeof(block)) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);

    // The signal must hit the thread that blocks in write; one sent to the process could be
    // delivered to the helper instead.
    pthread_t writer = pthread_self();
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(writer, SIGTERM);
        // The pipe stays full while the handler runs, so the write can only succeed by being
        // resumed, not because room appeared in time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char sink[65536];
        while (read(fds[0], sink, sizeof(sink)) > 0) {
        }
    });
    ssize_t written = write(fds[1], block, sizeof(block));
    int error = errno;
    // Closed before the join: the helper reads until end of file, which comes only once the
    // writing end is gone.
    close(fds[1]);
    helper.join();
    close(fds[0]);
    EXPECT_EQ(written, ssize_t(sizeof(block))) << strerror(error);
    EXPECT_TRUE(app.flag());
    EXPECT_EQ(app.code(), 0);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
