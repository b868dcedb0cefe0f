// TCP and TLS client sockets.
#include "client/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "client/log.h"

namespace Orvik {
namespace VARN {

namespace {

// The TLS library is set up once, before main, so that no connect races its initialisation.
struct SSLInitializer {
    SSLInitializer() {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    }
};

const SSLInitializer sslInitializer;

bool isIPLiteral(const std::string &host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// An IP literal is matched against the certificate's IP addresses and sent without SNI, which may
// carry only DNS names; any other host is matched as a DNS name and sent as SNI. Only the
// subjectAltName counts: a name that only the subject's CN gives is refused, as current practice
// for server certificates has it.
bool bindPeerName(SSL *ssl, const std::string &host) {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (isIPLiteral(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    return SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

// Keepalive values as SeedLink servers use them: a dead peer is found within about 3 minutes.
const int KeepaliveIdleSeconds = 60;
const int KeepaliveIntervalSeconds = 30;
const int KeepaliveProbes = 4;

// Without keepalive a read from a peer that vanished without closing (a cut cable, a crashed host)
// would wait forever. The connection still works without it, so a refusal is only reported.
void enableKeepalive(int fd) {
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepaliveIdleSeconds, sizeof(int)) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepaliveIntervalSeconds, sizeof(int)) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepaliveProbes, sizeof(int)) != 0)
        VARN_WARNING("Unable to enable TCP keepalive: %s", std::strerror(errno));
}

// Maps a TLS read or write result that is not positive onto the socket's read/write contract.
int mapTLSResult(SSL *ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_X509_LOOKUP:
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            errno = EINVAL;
            return 0;
        default:
            return result;
    }
}

// Without a TLS connection the TLS object is missing or still bound to a closed (perhaps reused)
// descriptor number, so no TLS call may be made; fail as a plain socket's recv/send on -1 would.
int notConnected() {
    errno = EBADF;
    return -1;
}

}  // namespace

Socket::Socket() : fd(-1), timeoutSeconds(0), timeoutMicroseconds(0) {}

Socket::~Socket() { close(); }

int Socket::write(const char *data, int len) { return int(::send(fd, data, size_t(len), MSG_NOSIGNAL)); }

int Socket::read(char *buf, int len) {
    if (!waitsInPoll()) return int(::recv(fd, buf, size_t(len), 0));
    for (;;) {
        const ssize_t count = ::recv(fd, buf, size_t(len), MSG_DONTWAIT);
        if (count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return int(count);
        if (!waitReadable()) return -1;
    }
}

void Socket::setWakeup(int fd, std::function<bool()> handler) {
    wakeFd = fd;
    onWake = std::move(handler);
}

void Socket::setWatch(int fd, std::function<bool()> handler) {
    watchFd = fd;
    onWatchedGone = std::move(handler);
}

bool Socket::waitReadable() {
    // poll is never restarted after a signal, whatever SA_RESTART says: the loop decides instead.
    // The watched descriptor asks for no event: poll reports its error conditions whatever is asked.
    pollfd waits[3] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {watchFd, 0, 0}};
    // The timeout bounds the whole wait from here: a wake-up or a signal takes its time from it, so
    // that wake-ups coming faster than the timeout cannot hold a silent peer's read for ever.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!isValid()) {  // closed by the exit handling while this waited
            errno = EBADF;
            return false;
        }
        // Read each time: the timeout may have been set by either setter, and may change.
        timeval timeout = {0, 0};
        socklen_t size = sizeof(timeout);
        int timeoutMs = -1;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size) == 0 &&
            (timeout.tv_sec || timeout.tv_usec))
            timeoutMs = int(timeout.tv_sec * 1000 + (timeout.tv_usec + 999) / 1000);
        const auto now = std::chrono::steady_clock::now();
        if (timeoutMs >= 0) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            timeoutMs = std::max(timeoutMs - int(waited.count()), 0);
        }
        if (hasReadDeadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline - now);
            const int leftMs = int(std::max<long long>(left.count(), 0));
            timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
        }
        // Time is up: only data that is there already counts, no further wake-up.
        if (timeoutMs == 0) waits[1].fd = -1;
        const int ready = ::poll(waits, 3, timeoutMs);
        if (ready == 0) {
            errno = EAGAIN;
            return false;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (waits[0].revents != 0) return true;  // data, the end or an error: the read tells which
        if (waits[2].revents != 0) {
            if (!onWatchedGone()) {
                errno = EPIPE;
                return false;
            }
            waits[2].fd = -1;
            continue;
        }
        if ((waits[1].revents & POLLIN) == 0) {  // a wake-up descriptor closed under it: waited for no more
            waits[1].fd = -1;
            continue;
        }
        if (!onWake()) {
            errno = EINTR;
            return false;
        }
    }
}

int Socket::flush() { return 1; }

Socket::Status Socket::connect(const std::string &host, uint16_t port) {
    close();
    hasReadDeadline = false;

    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
    if (rc != 0) {
        VARN_DEBUG("Test3 Socket::connect(%s:%d): %s", host.c_str(), int(port), gai_strerror(rc));
        failureText = gai_strerror(rc);
        return AddrInfoError;
    }
    const Status status = connectFirst(result, host, port);
    freeaddrinfo(result);
    return status;
}

Socket::Status Socket::connectFirst(const addrinfo *addresses, const std::string &host, uint16_t port) {
    Status status = ConnectError;
    int error = EADDRNOTAVAIL;
    for (const addrinfo *address = addresses; address != nullptr; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd == -1) {
            error = errno;
            status = AllocationError;
            continue;
        }
        enableKeepalive(fd);
        if (connectWithin(*address)) {
            failureText.clear();
            return Success;
        }
        error = errno;
        // The application closes the socket from its signal handling to stop a connect; then no
        // further address is tried.
        const bool stopped = !isValid();
        close();
        status = error == ETIMEDOUT ? Timeout : ConnectError;
        if (stopped) break;
    }
    VARN_DEBUG("Test3 Socket::connect(%s:%d): %s", host.c_str(), int(port), std::strerror(error));
    failureText = std::strerror(error);
    return status;
}

bool Socket::connectWithin(const addrinfo &address) {
    // A blocking connect to an address that drops the packets waits for the system's SYN retries,
    // over two minutes; without waiting the connect goes on in the background, for poll to bound.
    if (connectTimeoutMs > 0 && setNonBlocking(true) != Success) return false;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
        // The wake-up is answered here too, so that a connect to a silent host holds it no longer
        // than a wait for data would.
        pollfd waits[2] = {{fd, POLLOUT, 0}, {onWake ? wakeFd : -1, POLLIN, 0}};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int ready = left.count() > 0 ? ::poll(waits, 2, int(left.count())) : 0;
            if (!isValid()) {  // closed by the exit handling while this waited
                errno = ECONNABORTED;
                return false;
            }
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (ready == 0) {
                errno = ETIMEDOUT;
                return false;
            }
            if (waits[0].revents == 0) {
                if ((waits[1].revents & POLLIN) == 0) {  // a wake-up descriptor closed under it
                    waits[1].fd = -1;
                } else if (!onWake()) {
                    errno = ECONNABORTED;
                    return false;
                }
                continue;
            }
            int error = 0;
            socklen_t size = sizeof(error);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
            if (error != 0) {
                errno = error;
                return false;
            }
            break;
        }
    }
    return connectTimeoutMs <= 0 || setNonBlocking(false) == Success;
}

Socket::Status Socket::setReadTimeout(int milliseconds) {
    if (!isValid()) return InvalidSocket;
    timeval value = {0, 0};  // waits as long as it takes
    if (milliseconds > 0) {
        value.tv_sec = milliseconds / 1000;
        value.tv_usec = (milliseconds % 1000) * 1000;
    }
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) == 0 ? Success : Error;
}

Socket::Status Socket::setReadDeadline(int milliseconds) {
    if (!isValid()) return InvalidSocket;
    hasReadDeadline = milliseconds > 0;
    readDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return Success;
}

int Socket::send(const char *text) { return write(text, int(std::strlen(text))); }

void Socket::shutdown() {
    if (isValid()) ::shutdown(fd, SHUT_RDWR);
}

void Socket::close() {
    if (!isValid()) return;
    int old = fd;
    fd = -1;
    ::close(old);
}

bool Socket::isValid() const { return fd != -1; }

Socket::Status Socket::setSocketTimeout(int seconds, int microseconds) {
    timeoutSeconds = seconds;
    timeoutMicroseconds = microseconds;
    if (!isValid()) return Success;
    return applySocketTimeout(seconds, microseconds);
}

Socket::Status Socket::applySocketTimeout(int seconds, int microseconds) {
    if (!isValid()) return InvalidSocket;
    VARN_DEBUG("set socket timeout to %d.%ds", seconds, microseconds);
    // A zero time value means no timeout at all.
    timeval value = {0, 0};
    if (seconds >= 0) {
        value.tv_sec = seconds;
        value.tv_usec = microseconds;
    }
    bool failed = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0;
    failed = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0 || failed;
    return failed ? Error : Success;
}

Socket::Status Socket::setNonBlocking(bool nonBlocking) {
    if (!isValid()) return NotOpen;
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return Error;
    flags = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return fcntl(fd, F_SETFL, flags) == -1 ? Error : Success;
}

const char *Socket::toString(Status status) {
    switch (status) {
        case Success:
            return "success";
        case AllocationError:
            return "allocation error";
        case ReuseAddressError:
            return "reusing address failed";
        case BindError:
            return "bind error";
        case ListenError:
            return "listen error";
        case AcceptError:
            return "accept error";
        case ConnectError:
            return "connect error";
        case AddrInfoError:
            return "address info error";
        case Timeout:
            return "timeout";
        case InvalidSocket:
            return "invalid socket";
        case InvalidPort:
            return "invalid port";
        case InvalidAddressFamily:
            return "invalid address family";
        case InvalidAddress:
            return "invalid address";
        case InvalidHostname:
            return "invalid hostname";
        default:  // Error, NotOpen and anything out of range
            return "error";
    }
}

void SSLSocket::ContextFree::operator()(SSL_CTX *context) const { SSL_CTX_free(context); }

void SSLSocket::SSLFree::operator()(SSL *ssl) const { SSL_free(ssl); }

SSLSocket::SSLSocket() = default;

SSLSocket::SSLSocket(SSL_CTX *context) : context(context) {}

SSLSocket::~SSLSocket() {
    close();
    cleanUp();
}

int SSLSocket::write(const char *data, int len) {
    if (!connected()) return notConnected();
    // SSL_get_error reads the thread's error queue, which must hold nothing from earlier calls.
    ERR_clear_error();
    int result = SSL_write(ssl.get(), data, len);
    return result > 0 ? result : mapTLSResult(ssl.get(), result);
}

int SSLSocket::read(char *buf, int len) {
    if (!connected()) return notConnected();
    // With a wake-up the read waits in waitReadable, never in the library: records that carry no data
    // (session tickets) make the descriptor readable too, and a blocking library read would then wait
    // where nothing wakes it. Data the TLS object holds already needs no wait.
    const bool waits = waitsInPoll() && SSL_pending(ssl.get()) == 0;
    for (;;) {
        if (waits && (!waitReadable() || setNonBlocking(true) != Success)) return -1;
        ERR_clear_error();
        const int result = SSL_read(ssl.get(), buf, len);
        const bool again = result <= 0 && SSL_get_error(ssl.get(), result) == SSL_ERROR_WANT_READ;
        if (waits) setNonBlocking(false);
        if (!waits || !again) return result > 0 ? result : mapTLSResult(ssl.get(), result);
    }
}

Socket::Status SSLSocket::connect(const std::string &host, uint16_t port) {
    cleanUp();

    context.reset(SSL_CTX_new(TLS_client_method()));
    if (context == nullptr || SSL_CTX_set_default_verify_paths(context.get()) != 1) {
        cleanUp();
        VARN_DEBUG("Invalid SSL context");
        failureText = "TLS could not be set up";
        return ConnectError;
    }
    SSL_CTX_set_mode(context.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);

    Status status = Socket::connect(host, port);
    if (status != Success) return status;

    ssl.reset(SSL_new(context.get()));
    if (ssl == nullptr || SSL_set_fd(ssl.get(), fd) != 1 || !bindPeerName(ssl.get(), host)) {
        VARN_DEBUG("Failed to create SSL context");
        failureText = "TLS could not be set up";
        return ConnectError;
    }
    SSL_set_shutdown(ssl.get(), 0);
    SSL_set_connect_state(ssl.get());
    ERR_clear_error();
    // A server that takes the connection but never speaks TLS must not hold the connect either.
    setReadTimeout(connectTimeoutMs);
    int result = SSL_connect(ssl.get());
    setReadTimeout(0);
    if (result == 1) return Success;
    const int error = SSL_get_error(ssl.get(), result);
    VARN_ERROR("Failed to connect with SSL, error %d", error);
    const long verification = SSL_get_verify_result(ssl.get());
    if (verification != X509_V_OK) {
        VARN_ERROR("SSL certificate verification failed: %s", X509_verify_cert_error_string(verification));
        failureText = std::string("TLS: ") + X509_verify_cert_error_string(verification);
    } else {
        // The library's own reason, such as "wrong version number" from a port without TLS.
        const unsigned long code = ERR_peek_last_error();
        const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        failureText = "TLS handshake failed (error " + std::to_string(error) + ")";
        if (reason) failureText += std::string(": ") + reason;
    }
    close();
    return ConnectError;
}

const unsigned char *SSLSocket::sessionID() const {
    unsigned int length = 0;
    return idContext(&length);
}

unsigned int SSLSocket::sessionIDLength() const {
    unsigned int length = 0;
    idContext(&length);
    return length;
}

const unsigned char *SSLSocket::idContext(unsigned int *length) const {
    SSL_SESSION *session = ssl ? SSL_get_session(ssl.get()) : nullptr;
    return session ? SSL_SESSION_get0_id_context(session, length) : nullptr;
}

bool SSLSocket::connected() const { return ssl != nullptr && isValid(); }

X509 *SSLSocket::peerCertificate() const { return ssl ? SSL_get1_peer_certificate(ssl.get()) : nullptr; }

void SSLSocket::cleanUp() {
    ssl.reset();
    context.reset();
}

}  // namespace VARN
}  // namespace Orvik
