// A Socket that plays a script instead of talking to a network, so that the stream buffer, the
// handshake and the packet loop can be driven byte for byte in tests.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/socket.h"

namespace Orvik {
namespace VARN {
namespace Testing {

/// Reads return the queued chunks in order, one chunk (or its first `len` bytes, the rest staying
/// queued) per call; once they run out, reads return the end result (0, the peer closed, unless set
/// otherwise). Writes are recorded. While "connected" the socket holds a real descriptor (on
/// /dev/null), so the inherited isValid, shutdown and close behave exactly as for a real socket; a
/// read or write without a connection fails with -1 and errno EBADF, as recv and send on -1 do.
class ScriptedSocket : public Socket {
public:
    /// What one read meets: bytes, or a peer that sends nothing. A silence is a mark of its own, never
    /// bytes, so that no data a test or a fuzzer plays can pass for one.
    struct Chunk {
        Chunk(std::string bytes) : bytes(std::move(bytes)) {}
        Chunk(const char *bytes) : bytes(bytes) {}
        std::string bytes;
        bool silence = false;
    };
    /// A peer that sends nothing: a read that reaches it fails as a timed-out read does (-1, errno
    /// EAGAIN) and takes it away, provided a read timeout or a read deadline is set; without one a
    /// real read would wait there for ever, so it counts as a hang and returns the end result instead.
    static const Chunk Silence;

    /// Connected at once when `connected`, else only after connect.
    explicit ScriptedSocket(bool connected = true);

    int write(const char *data, int len) override;
    int read(char *buf, int len) override;
    /// Records "host:port" and returns the next queued connect result. On a queued Success the
    /// socket becomes connected and the queued chunks replace what was left unread; with nothing
    /// queued it becomes connected and keeps the unread chunks. On failure the socket is closed.
    Status connect(const std::string &host, uint16_t port) override;

    /// Appends a chunk that one later read returns (or a Silence); an empty chunk is ignored.
    void addChunk(const Chunk &chunk);
    /// Queues the result of one connect and the chunks that connection then delivers.
    void queueConnect(Status result, const std::vector<Chunk> &chunks = {});
    /// What reads return once the chunks run out, with the errno they leave (e.g. -1 and EAGAIN).
    void setEndResult(int result, int error = 0);
    /// Each write accepts at most `bytes` bytes (a partial write); negative: everything.
    void setWriteLimit(int bytes);
    /// Called by every read that finds no chunk, before it returns the end result; a test can end
    /// a loop from here, e.g. by requesting an exit.
    void setOnExhausted(std::function<void()> callback);

    /// Everything written so far, in order.
    const std::string &written() const;
    void clearWritten();
    /// Records the bound of every call (0 or less: none); InvalidSocket without a connection. A new
    /// connection starts without a bound.
    Status setReadTimeout(int milliseconds) override;
    /// The bounds given to setReadTimeout with a connection, in order.
    const std::vector<int> &readTimeouts() const;
    /// Records the bound of every call as setReadTimeout does; a Silence then times out.
    Status setReadDeadline(int milliseconds) override;
    /// The bounds given to setReadDeadline with a connection, in order.
    const std::vector<int> &readDeadlines() const;
    /// Reads that reached a Silence without a read timeout.
    int hangs() const;

    /// Reads since construction, the failing and the exhausted ones included.
    int readCalls() const;
    /// The "host:port" of every connect call, in order.
    const std::vector<std::string> &connects() const;
    /// Bytes still queued for reading.
    size_t pendingBytes() const;

private:
    struct Connection {
        Status result;
        std::vector<Chunk> chunks;
    };

    /// Opens the stand-in descriptor, closing any earlier one first.
    void open();

    std::deque<Chunk> chunks;
    std::deque<Connection> connectResults;
    std::vector<std::string> connectCalls;
    std::string writtenBytes;
    std::function<void()> onExhausted;
    int endResult = 0;
    int endErrno = 0;
    int writeLimit = -1;
    int reads = 0;
    int readTimeout = 0;
    int readDeadline = 0;
    std::vector<int> timeouts;
    std::vector<int> deadlines;
    int hangCount = 0;
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
