// A small TCP or TLS server on 127.0.0.1 or ::1 for transport tests: it accepts connections one
// after the other in a thread of its own and hands each to a test-supplied handler.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Orvik {
namespace VARN {
namespace Testing {

/// The server's end of one accepted connection, TLS already negotiated when the server speaks TLS.
class LoopbackPeer {
public:
    LoopbackPeer(int fd, SSL *ssl);
    /// One recv or SSL_read; the byte count, 0 at the end of the data, negative on error.
    int read(char *buf, int len);
    /// Reads until `count` bytes have arrived or the data ends; returns what arrived.
    std::string readBytes(size_t count);
    /// Reads until the client closes; returns everything that arrived.
    std::string readAll();
    /// Writes all of `data`; false when the connection breaks first.
    bool write(const std::string &data);
    /// Ends the TLS session cleanly (close_notify) and waits for the client's answer; no-op for TCP.
    void closeTLS();
    /// Closes the connection at once.
    void close();
    /// The host name the client sent as SNI; empty without one or for plain TCP.
    std::string serverName() const;

private:
    int fd;
    SSL *ssl;  ///< not owned; null for plain TCP
};

class LoopbackServer {
public:
    using Handler = std::function<void(LoopbackPeer &)>;

    LoopbackServer() = default;
    /// Stops the server.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    /// Listens on `address` (127.0.0.1 or ::1) at a free port and serves connections one at a time
    /// with `handler`; the connection closes when the handler returns. Speaks TLS when `certFile` and
    /// `keyFile` (PEM) are given. False, with a message on standard error, when listening or TLS
    /// setup fails.
    bool start(Handler handler, const std::string &certFile = "", const std::string &keyFile = "",
               const std::string &address = "127.0.0.1");
    uint16_t port() const;
    /// Stops accepting, ends a running connection and joins the thread.
    void stop();

    /// Waits up to `timeoutMs` milliseconds until `count` connections have ended (handled, or
    /// refused in the TLS handshake); true if they have.
    bool waitFinished(int count, int timeoutMs = 5000);
    /// Connections that ended so far, and how many of them failed the TLS handshake.
    int finished();
    int handshakeFailures();

private:
    void serve();
    void serveOne(int fd);

    Handler handler;
    SSL_CTX *context = nullptr;  ///< owned; null for plain TCP
    int listenFd = -1;
    uint16_t listenPort = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;  ///< guarded by mutex
    int currentFd = -1;     ///< the connection being served, guarded by mutex
    int finishedCount = 0;  ///< guarded by mutex
    int failedHandshakes = 0;
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
