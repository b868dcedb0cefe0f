/*
 * Moves bytes between the simulator and one client over a socket, with or without TLS on top.
 * Reads go through fill(), which appends to a buffer that readLine() takes lines from and wait()
 * empties. Waiting is done in short polls so that a stop request is noticed in between. A
 * descriptor of -1 marks a connection that cut() has ended, and the other methods test for it
 * before they touch the socket.
 */
#include "tools/varn_sim/peer.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tools/varn_sim/stop.h"

namespace Orvik {
namespace VARN {
namespace Sim {

Peer::Peer(int fd, SSL *ssl) : fd(fd), ssl(ssl) {}

Peer::~Peer() {
    if (fd < 0) return;
    if (ssl) {
        // A second SSL_shutdown would block until the client's close notify arrives.
        if (!(SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN)) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void Peer::cut() {
    if (fd < 0) return;
    // Freeing the TLS state without SSL_shutdown leaves out the close notify. The null pointer and
    // the -1 set below keep the destructor from releasing either one again.
    SSL_free(ssl);
    ssl = nullptr;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
}

bool Peer::write(const std::string &bytes) {
    size_t size = bytes.size();
    bool cutAfter = false;
    // With a budget of 1000 and 900 bytes written, a 300-byte call sends 100 and then cuts; a
    // 100-byte call lands exactly on the budget and cuts too.
    if (budget >= 0 && written + static_cast<int64_t>(size) >= budget) {
        size = static_cast<size_t>(budget - written);
        cutAfter = true;
    }
    size_t done = 0;
    while (done < size && fd >= 0) {
        if (stopRequested()) return false;
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, PollInterval);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        int n;
        if (ssl) {
            n = SSL_write(ssl, bytes.data() + done, static_cast<int>(size - done));
        } else {
            n = static_cast<int>(::send(fd, bytes.data() + done, size - done, MSG_NOSIGNAL));
            if (n < 0 && errno == EINTR) continue;
        }
        if (n <= 0) {
            cut();
            return false;
        }
        done += n;
        written += n;
    }
    if (cutAfter) cut();
    return fd >= 0;
}

Peer::Input Peer::fill(int ms) {
    if (fd < 0 || stopRequested()) return Closed;
    // Bytes already decrypted inside the TLS layer do not show up in poll, which would wait
    // although input is at hand.
    if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, ms);
        if (ready == 0 || (ready < 0 && errno == EINTR)) return stopRequested() ? Closed : Timeout;
        if (ready < 0) return Closed;
    }
    char buffer[4096];
    int n =
        ssl ? SSL_read(ssl, buffer, sizeof(buffer)) : static_cast<int>(::recv(fd, buffer, sizeof(buffer), 0));
    if (n < 0 && !ssl && errno == EINTR) return Timeout;
    if (n <= 0) {
        if (ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) return Timeout;
        return Closed;
    }
    pending.append(buffer, n);
    return Ready;
}

bool Peer::readLine(std::string &line, size_t maxLength) {
    for (;;) {
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            if (end > maxLength) return false;
            line.assign(pending, 0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // Without a line feed the buffer must not keep growing: this holds it to maxLength plus
        // one 4096-byte read.
        if (pending.size() > maxLength) return false;
        if (fill(PollInterval) == Closed) return false;
    }
}

Peer::Input Peer::wait(int ms) {
    Input input = fill(ms);
    pending.clear();
    return input;
}

void Peer::finish(int ms) {
    if (fd < 0) return;
    if (ssl) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    // Reading goes on until the client closes, because closing a TCP socket with unread input
    // sends a reset.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
        if (wait(PollInterval) == Closed) return;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
