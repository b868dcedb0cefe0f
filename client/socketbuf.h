// The stream buffer over the data server's socket: reads the socket in blocks of N bytes but shows a
// reader no more than the current packet's remaining bytes (the read limit).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <streambuf>

namespace Orvik {
namespace VARN {

/// `SocketT` needs `int read(char *, int)` and `int write(const char *, int)` with the results of
/// `Socket`. The buffer only points at the socket and never closes it.
template <typename SocketT, int N>
class socketbuf : public std::basic_streambuf<char> {
public:
    socketbuf() { setSocket(nullptr); }
    socketbuf(const socketbuf &) = delete;
    socketbuf &operator=(const socketbuf &) = delete;

    /// Binds the socket (not owned; may be null) and forgets every buffered byte and the read limit.
    void setSocket(SocketT *socket) {
        this->socket = socket;
        lastRead = 0;
        ended = -1;
        limit = -1;
        setg(readBlock, readBlock, readBlock);
        setp(writeBlock, writeBlock + N);
    }

    /// Limits the bytes a reader may take from now on to `n`; negative lifts the limit. Bytes of the
    /// last block that an earlier limit hid count as the first of the new packet, never as lost.
    void setReadLimit(int n) {
        // Hidden bytes exist only while the limit is 0, so underflow never overwrites them.
        setg(readBlock, gptr(), readBlock + lastRead);
        if (n < 0) {
            limit = n;
            return;
        }
        int visible = int(egptr() - gptr());
        if (visible > n) {
            setg(readBlock, gptr(), gptr() + n);
            limit = 0;
        } else {
            limit = n - visible;
        }
    }

    /// Bytes read from every socket bound so far.
    uint64_t bytesReceived() const { return received; }

    /// How the socket's data ended: -1 while no read has failed since setSocket, 0 when the peer
    /// closed the connection, else the errno of the failed read (EAGAIN: its timeout passed).
    int endReason() const { return ended; }

    /// Bytes that may still be fetched from the socket beyond those visible in the get area;
    /// negative when unlimited. The current packet's unread bytes are this plus in_avail().
    int readLimit() const { return limit; }

protected:
    /// Refills the get area with one socket read of up to N bytes, cut to the read limit. End of file
    /// once the limit is exhausted, and after a failed read or a close by the peer, which also sets
    /// the limit to 0.
    int_type underflow() override {
        if (limit == 0 || socket == nullptr) return traits_type::eof();
        int count = socket->read(readBlock, N);
        if (count <= 0) {
            ended = count == 0 ? 0 : errno;
            // Forget the last block too: a later lift of the limit must not show its bytes again,
            // least of all after a reconnect, where they would pass for the new connection's data.
            lastRead = 0;
            setg(readBlock, readBlock, readBlock);
            limit = 0;
            return traits_type::eof();
        }
        lastRead = count;
        received += uint64_t(count);
        int visible = count;
        if (limit >= 0) {
            if (limit < count) {
                visible = limit;
                limit = 0;
            } else {
                limit -= count;
            }
        }
        setg(readBlock, readBlock, readBlock + visible);
        return traits_type::to_int_type(*gptr());
    }

    /// A forward skip of `off` bytes on the input side only; returns 0 on success and -1 for any
    /// other request (nothing moves) or when the data ends before `off` bytes were skipped.
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override {
        if (way != std::ios_base::cur || which != std::ios_base::in || off < 0) return pos_type(off_type(-1));
        while (off > 0) {
            if (gptr() == egptr()) {
                if (traits_type::eq_int_type(uflow(), traits_type::eof())) return pos_type(off_type(-1));
                --off;
                continue;
            }
            off_type step = std::min<off_type>(off, egptr() - gptr());
            gbump(int(step));
            off -= step;
        }
        return pos_type(off_type(0));
    }

    /// Writes the pending bytes with one socket write. 0 when all were written (or none pending);
    /// -1 when the socket took fewer, and then only the bytes it did not take stay pending, so that
    /// a retry does not send any byte twice.
    int sync() override {
        int pending = int(pptr() - pbase());
        if (pending == 0) return 0;
        int written = socket ? socket->write(pbase(), pending) : -1;
        if (written >= pending) {
            setp(writeBlock, writeBlock + N);
            return 0;
        }
        if (written > 0) {
            std::memmove(writeBlock, pbase() + written, size_t(pending - written));
            setp(writeBlock, writeBlock + N);
            pbump(pending - written);
        }
        return -1;
    }

    /// Flushes a full put area through sync, then stores `c`. Returns `c`, 0 for end of file, and end
    /// of file when the flush fails.
    int_type overflow(int_type c) override {
        if (pptr() == epptr() && sync() != 0) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

private:
    SocketT *socket;        ///< not owned; null until setSocket
    char readBlock[N];      ///< the get area always lies inside it
    char writeBlock[N];     ///< the whole block is the put area
    int lastRead;           ///< bytes the last successful socket read placed in readBlock
    int limit;              ///< bytes still to fetch from the socket for this packet; negative: unlimited
    int ended;              ///< see endReason
    uint64_t received = 0;  ///< see bytesReceived
};

}  // namespace VARN
}  // namespace Orvik
