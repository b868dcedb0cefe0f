// The connection to the data server: a blocking TCP client socket (`Socket`) and its TLS variant
// (`SSLSocket`). One object serves every reconnection of the process; each connect starts afresh.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct addrinfo;

namespace Orvik {
namespace VARN {

/// How long one connect attempt to one address may take before the next address is tried.
constexpr int ConnectTimeoutMilliseconds = 10000;

class Socket {
public:
    /// Result of connect and of the option setters. The client produces only Success, Error,
    /// AllocationError, NotOpen, ConnectError, AddrInfoError, Timeout and InvalidSocket; the rest
    /// belong to the server side of the same vocabulary.
    enum Status {
        Success = 0,
        Error = 1,
        AllocationError = 2,
        NotOpen = 3,
        ReuseAddressError = 4,
        BindError = 5,
        ListenError = 6,
        AcceptError = 7,
        ConnectError = 8,
        AddrInfoError = 9,
        Timeout = 10,
        InvalidSocket = 11,
        InvalidPort = 12,
        InvalidAddressFamily = 13,
        InvalidAddress = 14,
        InvalidHostname = 15
    };

    Socket();
    /// Closes an open descriptor.
    virtual ~Socket();

    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    /// One send of `len` bytes that never raises SIGPIPE. Returns what send returns: the bytes
    /// accepted (possibly fewer than `len`, not completed here) or -1 with errno set.
    virtual int write(const char *data, int len);
    /// One recv of at most `len` bytes. Returns the byte count, 0 when the peer has closed the
    /// connection, -1 on error with errno as the system set it (EINTR is not retried). With a wake-up
    /// set, the read waits for data as setWakeup says, and a signal never fails it.
    virtual int read(char *buf, int len);
    /// Nothing is buffered here; always 1.
    virtual int flush();
    /// Closes any open connection, resolves `host` (a name, an IPv4 or an IPv6 address) for IPv4 and
    /// IPv6 and tries its addresses in the resolver's order until one connects. Blocks as long as the
    /// resolution takes, and up to the connect timeout (setConnectTimeout) for each address: an
    /// address that does not answer in that time fails with Timeout (for TLS the handshake has the
    /// same bound). Every connection has TCP keepalive on (first probe after
    /// 60 s of silence, then every 30 s, given up after 4), so that a peer that vanished without
    /// closing ends in a failed read. AddrInfoError when the name does not resolve; when no address
    /// connects, the status of the last failure (Timeout, ConnectError, AllocationError), logged at
    /// debug level with its reason. The socket is closed after every failure.
    virtual Status connect(const std::string &host, uint16_t port);
    /// Bounds every later read of the open connection: a read that waits `milliseconds` without data
    /// fails with -1 and errno EAGAIN (also over TLS, whose reads wait in the same descriptor). It
    /// bounds each wait, not a series of reads: a peer that sends a byte now and then keeps them
    /// going. 0 or less lets reads wait as long as it takes. Applies to the open connection only; a
    /// new connection starts without a bound. InvalidSocket without a connection, Error when the
    /// system refuses.
    virtual Status setReadTimeout(int milliseconds);
    /// Bounds the reads of the open connection from now on all together: once `milliseconds` have
    /// passed, a read that finds no data waiting fails at once with -1 and errno EAGAIN, however the
    /// time went (a peer that sends a byte now and then included). 0 or less lifts the bound.
    /// InvalidSocket without a connection; a new connection starts without one.
    virtual Status setReadDeadline(int milliseconds);
    /// Bounds each later connect attempt to one address; 0 or less lets it take as long as the
    /// system allows. ConnectTimeoutMilliseconds until set.
    void setConnectTimeout(int milliseconds) { connectTimeoutMs = milliseconds; }

    /// Lets a read that has to wait for data also wake when `wakeFd` becomes readable: it then calls
    /// `onWake`, which must consume what made `wakeFd` readable, and waits on, or, when `onWake`
    /// returns false, fails with -1 and errno EINTR. A connect that waits for its answer wakes the
    /// same way, and fails with ECONNABORTED for that address when `onWake` returns false. The wait is
    /// bounded by the connection's receive timeout (setReadTimeout) as a plain read is, ends with the read's
    /// result when the connection closes or fails, and goes on through signals. The usual read, with data
    /// waiting, stays one system call. A negative `wakeFd` (the default) makes reads wait in the system call
    /// itself. Not owned; kept across connections.
    void setWakeup(int wakeFd, std::function<bool()> onWake);

    /// Lets a read that has to wait for data also watch `watchedFd` for an error condition or a
    /// hang-up, as the write end of a pipe reports once its reader has gone: it then calls `onGone`,
    /// and fails with -1 and errno EPIPE, or, when `onGone` returns true (a false alarm), waits on
    /// without watching until the next read. Data waiting on the connection comes first. A negative
    /// `watchedFd` (the default) watches nothing. Not owned; kept across connections.
    void setWatch(int watchedFd, std::function<bool()> onGone);

    /// Writes the zero-terminated `text` with one `write`; returns its result.
    int send(const char *text);
    /// Shuts both directions down if a connection is open; the descriptor stays open.
    void shutdown();
    /// Closes the descriptor if one is open. TLS state of a derived socket is kept until the next
    /// connect or its destruction.
    void close();
    /// True exactly while a descriptor is open.
    bool isValid() const;

    /// Stores the timeout (seconds plus microseconds) and applies it to an open connection as
    /// applySocketTimeout does; Success without a connection.
    Status setSocketTimeout(int seconds, int microseconds);
    /// Sets the receive and then the send timeout of the open connection; a negative `seconds`
    /// clears both timeouts. InvalidSocket without a connection, Error if either setting fails.
    Status applySocketTimeout(int seconds, int microseconds);
    /// Sets or clears O_NONBLOCK. NotOpen without a connection, Error if fcntl fails.
    Status setNonBlocking(bool nonBlocking);

    /// The text of a status; "error" for every value outside the enumeration.
    static const char *toString(Status status);

    /// Why the last connect failed, in words: the resolver's, the system's or the TLS library's
    /// reason ("Connection refused", "certificate has expired"); empty after one that succeeded.
    const std::string &failure() const { return failureText; }

protected:
    /// Connects to the first address of the `addresses` list that accepts, as connect does; `host`
    /// and `port` name the target in the failure's message.
    Status connectFirst(const addrinfo *addresses, const std::string &host, uint16_t port);
    /// Waits as setWakeup says until the connection has data (or has closed or failed): true. False
    /// with errno EAGAIN when the receive timeout or the read deadline passed, EINTR when `onWake` gave up,
    /// EBADF when the socket was closed meanwhile.
    bool waitReadable();

    /// Connects the new descriptor `fd` to `address` within the connect timeout. False with errno
    /// as the connect failed: ETIMEDOUT when the time ran out, or the socket closed meanwhile.
    bool connectWithin(const addrinfo &address);

    /// True when a read has to wait in waitReadable rather than in the system call.
    bool waitsInPoll() const { return wakeFd >= 0 || watchFd >= 0 || hasReadDeadline; }

    int connectTimeoutMs = ConnectTimeoutMilliseconds;   ///< see setConnectTimeout
    bool hasReadDeadline = false;                        ///< see setReadDeadline
    std::chrono::steady_clock::time_point readDeadline;  ///< when hasReadDeadline
    int wakeFd = -1;                                     ///< see setWakeup; -1: none
    int watchFd = -1;                                    ///< see setWatch; -1: none
    std::function<bool()> onWatchedGone;                 ///< see setWatch
    std::function<bool()> onWake;                        ///< see setWakeup

    int fd;                   ///< the connection's descriptor; -1 when none is open
    int timeoutSeconds;       ///< stored by setSocketTimeout
    int timeoutMicroseconds;  ///< stored by setSocketTimeout
    std::string failureText;  ///< see failure()
};

/// A TLS client over the TCP connection. The server's certificate chain must verify against the
/// default trust anchors (SSL_CERT_FILE / SSL_CERT_DIR override them) and its subjectAltName must
/// match the host name given to connect (the subject's CN does not count), which is also sent as SNI
/// unless it is an IP literal.
class SSLSocket : public Socket {
public:
    SSLSocket();
    /// Takes ownership of `context`; the next connect releases it and creates its own.
    explicit SSLSocket(SSL_CTX *context);
    /// Closes an open descriptor and releases the TLS object and the TLS context.
    ~SSLSocket() override;

    /// One SSL_write. Positive results pass unchanged; a TLS "want" condition gives -1 with errno
    /// EAGAIN, a clean close by the peer 0 with errno EINVAL, anything else the library's result.
    /// Without a TLS connection -1 with errno EBADF, as a closed plain socket gives.
    int write(const char *data, int len) override;
    /// One SSL_read, results mapped as for write. With a wake-up set, the read waits as the plain
    /// socket's does, unless the TLS object holds data already, and reads without blocking.
    int read(char *buf, int len) override;
    /// Creates a fresh TLS context, connects over TCP and runs the TLS handshake, verifying the peer.
    /// ConnectError when any TLS step or the verification fails (a refused certificate logs OpenSSL's
    /// reason in a second error line); the TCP statuses otherwise.
    Status connect(const std::string &host, uint16_t port) override;

    /// The session ID context of the current TLS session, owned by the session; null without one.
    virtual const unsigned char *sessionID() const;
    /// Length in bytes of sessionID(); 0 without a session.
    virtual unsigned int sessionIDLength() const;

    /// The server's certificate with a reference the caller must release with X509_free; null when
    /// there is none.
    X509 *peerCertificate() const;
    /// Releases the TLS object and then the TLS context, leaving both null.
    void cleanUp();

private:
    /// The session ID context and its length; null (length untouched) without a session.
    const unsigned char *idContext(unsigned int *length) const;
    /// True when a TLS object is bound to an open descriptor.
    bool connected() const;

    struct ContextFree {
        void operator()(SSL_CTX *context) const;
    };
    struct SSLFree {
        void operator()(SSL *ssl) const;
    };
    /// Null until connect creates it (or given to the constructor); declared first, so that it goes
    /// after the TLS object made from it.
    std::unique_ptr<SSL_CTX, ContextFree> context;
    /// Null until connect creates it.
    std::unique_ptr<SSL, SSLFree> ssl;
};

}  // namespace VARN
}  // namespace Orvik
