// The application frame: runs init, run and done in order, turns their results into the process
// exit code, and routes SIGTERM and SIGINT to the one registered application.
#pragma once

#include <atomic>

namespace Orvik {
namespace VARN {

class Application {
public:
    /// Registers this object as `_app` and installs the signal handling.
    Application(int argc, char **argv);
    virtual ~Application();

    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    /// Runs init, then run only if init succeeded, then always done; returns the exit code.
    int exec();

    /// Records the exit code and requests the exit; every loop ends at its next poll.
    virtual void exit(int code);
    /// Requests the exit.
    virtual void done();
    /// SIGABRT and SIGSEGV set the code to -1; every signal requests the exit.
    virtual void handleInterrupt(int signal);
    /// Parses the command line twice around the configuration step, then validates.
    virtual bool init();
    virtual bool initCommandLine();
    virtual bool initConfiguration();
    virtual bool run();
    virtual bool validateParameters();

    /// Hands a signal number to the registered application, as a signal would; no-op without one.
    static void Interrupt(int signal);

    /// The one registered application, read by the signal handler.
    static Application *_app;

protected:
    /// Set by exit and done (also from the signal handler), polled by every loop, never cleared.
    std::atomic<bool> exitRequested;
    int argc;
    char **argv;  ///< not copied
    /// The code that exec returns and the process exits with.
    int exitCode;
};

}  // namespace VARN
}  // namespace Orvik
