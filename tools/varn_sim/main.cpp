// varn_sim: a VARN data server for tests, demos and trying a SeedLink setup without the real one.
// Serves one client at a time on a loopback address; see README.md for how to run it.
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "client/log.h"
#include "tools/varn_sim/catalog.h"
#include "tools/varn_sim/listener.h"
#include "tools/varn_sim/options.h"
#include "tools/varn_sim/peer.h"
#include "tools/varn_sim/requestlog.h"
#include "tools/varn_sim/session.h"
#include "tools/varn_sim/stop.h"
#include "tools/varn_sim/tls.h"

using namespace Orvik::VARN;
using namespace Orvik::VARN::Sim;

namespace {

// Messages go to standard error, since standard output carries just the port.
void writeLog(const char *format, ...) {
    std::fputs("varn_sim: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

int serve(const Options &options) {
    // Whole seconds scaled to microseconds, so generated data that starts here starts on a full
    // second.
    int64_t startup =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() *
        1000000;
    Catalog catalog;
    if (!buildCatalog(options, startup, catalog)) return 1;
    TlsContext tls;
    bool useTLS = !options.certFile.empty();
    if (useTLS && !tls.load(options.certFile, options.keyFile)) return 1;
    RequestLog requestLog;
    if (!options.requestLog.empty() && !requestLog.open(options.requestLog)) return 1;
    Listener listener;
    // The socket comes last: a port is announced only once the streams, the certificate and the
    // request log are ready.
    if (!listener.open(options.address, options.port)) return 1;
    // std::endl flushes, so a script reading through a pipe gets the port at once, which it needs
    // when --port 0 left the choice to the kernel.
    std::cout << listener.port() << std::endl;
    VARN_INFO("listening on %s port %u (%s), %zu streams", options.address.c_str(), listener.port(),
              useTLS ? "TLS" : "plain TCP", catalog.size());

    // Sessions run one after the other. A failed TLS handshake uses up a number too, since
    // continue still reaches ++number: the second client is connection 2 even if the first never
    // got a Session.
    for (int number = 1; !stopRequested(); ++number) {
        std::string peerName;
        int fd = listener.accept(peerName);
        if (fd < 0) break;
        VARN_INFO("connection %d from %s", number, peerName.c_str());
        SSL *ssl = nullptr;
        // No Peer exists yet when the handshake fails, so the socket is closed here.
        if (useTLS && !(ssl = tls.accept(fd))) {
            ::close(fd);
            continue;
        }
        Peer peer(fd, ssl);
        Session(options, catalog, requestLog, peer, number).serve();
        VARN_INFO("connection %d ended after %lld bytes sent", number, static_cast<long long>(peer.sent()));
    }
    VARN_INFO("stopped");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case ParseResult::Exit:
            return 0;
        case ParseResult::Fail:
            return 1;
        case ParseResult::Run:
            break;
    }
    // The handlers must be in place before serve, because building the catalog and opening the
    // socket already log.
    SetLogHandler(LL_ERROR, writeLog);
    SetLogHandler(LL_WARNING, writeLog);
    if (options.verbose) SetLogHandler(LL_INFO, writeLog);
    installStopHandlers();
    return serve(options);
}
