// The loopback test server.
#include "tests/support/loopbackserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tests/support/loopbackport.h"

namespace Orvik {
namespace VARN {
namespace Testing {

LoopbackPeer::LoopbackPeer(int fd, SSL *ssl) : fd(fd), ssl(ssl) {}

int LoopbackPeer::read(char *buf, int len) {
    if (ssl) return SSL_read(ssl, buf, len);
    return int(recv(fd, buf, size_t(len), 0));
}

std::string LoopbackPeer::readBytes(size_t count) {
    std::string data;
    char buf[4096];
    while (data.size() < count) {
        // The cap keeps bytes beyond count unread for the next call: a count of 5000 asks for at
        // most 4096 bytes, then for no more than the 904 still missing.
        int n = read(buf, int(std::min(sizeof(buf), count - data.size())));
        if (n <= 0) break;
        data.append(buf, size_t(n));
    }
    return data;
}

// npos is the largest size_t, a count that is not reached, so the loop ends when read returns 0 or
// an error; the result does not tell the two apart.
std::string LoopbackPeer::readAll() { return readBytes(std::string::npos); }

bool LoopbackPeer::write(const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        // Either call may take only part of the data, hence the offset. MSG_NOSIGNAL covers the
        // plain socket; SSL_write has no such flag and relies on serve() blocking SIGPIPE in this
        // thread.
        int n = ssl ? SSL_write(ssl, data.data() + done, int(data.size() - done))
                    : int(send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void LoopbackPeer::closeTLS() {
    // The first call returns 0 when our close_notify is sent but the client's has not come yet;
    // the second call then waits for it.
    if (ssl && SSL_shutdown(ssl) == 0) SSL_shutdown(ssl);
}

// Only shuts the connection down. The descriptor stays open until serve() closes it, so its number
// cannot be reused while currentFd still holds it.
void LoopbackPeer::close() { ::shutdown(fd, SHUT_RDWR); }

std::string LoopbackPeer::serverName() const {
    const char *name = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name ? name : "";
}

LoopbackServer::~LoopbackServer() { stop(); }

bool LoopbackServer::start(Handler serveConnection, const std::string &certFile, const std::string &keyFile,
                           const std::string &address) {
    handler = std::move(serveConnection);
    if (!certFile.empty()) {
        context = SSL_CTX_new(TLS_server_method());
        // On failure the context stays in the member, and stop() frees it, at the latest from the
        // destructor.
        if (!context || SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            std::fprintf(stderr, "loopback server: cannot load %s / %s\n", certFile.c_str(), keyFile.c_str());
            ERR_print_errors_fp(stderr);
            return false;
        }
    }
    listenFd = bindLoopback(listenPort, address);
    if (listenFd < 0 || listen(listenFd, 8) != 0) {
        std::perror("loopback server");
        return false;
    }
    // Started last: the thread reads handler, context and listenFd without the mutex, so they must
    // be set before it runs.
    thread = std::thread(&LoopbackServer::serve, this);
    return true;
}

uint16_t LoopbackServer::port() const { return listenPort; }

void LoopbackServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        // Shutting the sockets down wakes a blocked accept and a handler blocked in read.
        if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
        if (currentFd >= 0) ::shutdown(currentFd, SHUT_RDWR);
    }
    // The mutex is released before the join because serve() needs it to see stopping. The
    // listening socket is closed and the context freed only once the thread, which uses both, has
    // ended. A second stop() finds nothing to join, close or free.
    if (thread.joinable()) thread.join();
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    SSL_CTX_free(context);
    context = nullptr;
}

void LoopbackServer::serve() {
    // A write to a client that has gone must fail with EPIPE here, not end the test process; the
    // signal is blocked in this thread only, so the client side keeps the default disposition.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (;;) {
        int fd = accept(listenFd, nullptr, nullptr);
        // Checking stopping and setting currentFd under one lock leaves stop() no gap: either the
        // new connection is dropped here, or stop() finds it in currentFd and shuts it down.
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        currentFd = fd;
        lock.unlock();
        serveOne(fd);
        lock.lock();
        // Cleared under the lock before the close, so that stop() cannot shut down an unrelated
        // descriptor that was given the same number.
        currentFd = -1;
        ::close(fd);
        ++finishedCount;
        changed.notify_all();
    }
}

void LoopbackServer::serveOne(int fd) {
    SSL *ssl = nullptr;
    if (context) {
        ssl = SSL_new(context);
        if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
            // SSL_free accepts null and leaves the descriptor open for serve() to close. The error
            // queue belongs to the thread, so entries left in it could be taken for errors of the
            // next connection.
            SSL_free(ssl);
            ERR_clear_error();
            std::lock_guard<std::mutex> lock(mutex);
            // Counted before serve() raises finishedCount, so a test that has waited for the
            // connection to finish also sees its failed handshake.
            ++failedHandshakes;
            return;
        }
    }
    LoopbackPeer peer(fd, ssl);
    handler(peer);
    SSL_free(ssl);
}

bool LoopbackServer::waitFinished(int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // The count runs over the server's whole life, not from this call: waiting for 2 returns at
    // once when two connections have already ended.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return finishedCount >= count; });
}

int LoopbackServer::finished() {
    std::lock_guard<std::mutex> lock(mutex);
    return finishedCount;
}

int LoopbackServer::handshakeFailures() {
    std::lock_guard<std::mutex> lock(mutex);
    return failedHandshakes;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
