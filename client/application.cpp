// The application frame's phase runner and signal routing.
#include "client/application.h"

#include <cerrno>
#include <clocale>
#include <csignal>

#include "client/log.h"

namespace Orvik {
namespace VARN {

static_assert(std::atomic<bool>::is_always_lock_free, "the exit flag is written from a signal handler");

Application *Application::_app = nullptr;

namespace {

// The handler may close descriptors, which sets errno; the interrupted code may be about to read it.
void signalHandler(int signal) {
    const int error = errno;
    if (Application::_app) Application::_app->handleInterrupt(signal);
    errno = error;
}

}  // namespace

Application::Application(int argc, char **argv) : exitRequested(false), argc(argc), argv(argv), exitCode(0) {
    _app = this;
    VARN_DEBUG("Registering signal handler");
    struct sigaction action = {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    // Restarting keeps a signal from failing a write to the plugin channel half way (which would
    // end the plugin as if SeedLink had gone), or any other call. A call blocked on a descriptor
    // still returns when the exit handling takes that descriptor away (the plugin closes the server
    // socket and stops its plugin channel): the restarted call then fails at once.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

Application::~Application() {
    if (_app == this) _app = nullptr;
}

int Application::exec() {
    exitCode = 1;
    if (init()) {
        exitCode = 0;
        if (!run() && exitCode == 0) exitCode = 1;
    }
    done();
    return exitCode;
}

void Application::exit(int code) {
    exitCode = code;
    exitRequested = true;
}

void Application::done() {
    exitRequested = true;
    VARN_DEBUG("leaving ::done");
}

void Application::handleInterrupt(int signal) {
    switch (signal) {
        case SIGABRT:
            exit(-1);
            [[fallthrough]];
        case SIGSEGV:
            exit(-1);
            [[fallthrough]];
        default:
            exit(exitCode);
    }
}

bool Application::init() {
    setlocale(LC_ALL, "C");
    if (!initCommandLine() || !initConfiguration() || !initCommandLine() || !validateParameters()) {
        exit(1);
        return false;
    }
    return true;
}

bool Application::initCommandLine() { return true; }
bool Application::initConfiguration() { return true; }
bool Application::run() { return true; }
bool Application::validateParameters() { return true; }

void Application::Interrupt(int signal) {
    if (_app) _app->handleInterrupt(signal);
}

}  // namespace VARN
}  // namespace Orvik
