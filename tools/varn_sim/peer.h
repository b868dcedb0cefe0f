// One accepted client connection, plain or TLS: line reads for the request block, waits for input
// that stop on a signal, and writes that can cut the connection after a budget of bytes.
#pragma once

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;

namespace Orvik {
namespace VARN {
namespace Sim {

class Peer {
public:
    enum Input { Ready, Timeout, Closed };

    /// Takes ownership of the socket and of `ssl` (null for plain TCP).
    Peer(int fd, SSL *ssl);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    /// After `bytes` bytes in all have been written the connection is cut without a TLS close
    /// notify, as a failing network would; negative means no limit.
    void setByteBudget(int64_t bytes) { budget = bytes; }

    /// Writes all bytes, or as many as the budget allows and then cuts. False when the connection
    /// is cut or fails, or a stop was requested.
    bool write(const std::string &bytes);

    /// Reads one line without its line feed (a carriage return before it is dropped). False at the
    /// end of the connection, on a stop request, or when the line exceeds `maxLength` bytes.
    bool readLine(std::string &line, size_t maxLength);

    /// Waits up to `ms` milliseconds for input from the client and reads what came; bytes after the
    /// request block are discarded. Closed also on a stop request.
    Input wait(int ms);

    /// Ends the sending side (TLS close notify, then FIN) and waits up to `ms` milliseconds for the
    /// client to close, so that closing never resets a connection whose data the client still reads.
    void finish(int ms);

    bool isOpen() const { return fd >= 0; }
    /// Bytes written so far.
    int64_t sent() const { return written; }

private:
    /// Reads what is available into `pending`; Closed at the end of the connection or on errors.
    Input fill(int ms);
    void cut();

    int fd;
    SSL *ssl;
    int64_t budget = -1;
    int64_t written = 0;
    std::string pending;  ///< read but not yet consumed
};

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
