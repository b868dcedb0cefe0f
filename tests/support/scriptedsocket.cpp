// The scripted socket.
#include "tests/support/scriptedsocket.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// Plays queued chunks as the incoming side of a socket and records what the code under test
// writes, connects to and sets as time bounds. A connect takes the next queued result, and on a
// queued success that connection's chunks become the read queue. Reads eat this queue from the
// front and fall back to the end result when it is empty. The read bounds decide whether a silence
// times out or counts as a hang. The members have no lock, so calls from several threads need one
// outside.
ScriptedSocket::Chunk silenceMark() {
    ScriptedSocket::Chunk chunk("");
    chunk.silence = true;
    return chunk;
}

}  // namespace

const ScriptedSocket::Chunk ScriptedSocket::Silence = silenceMark();

ScriptedSocket::ScriptedSocket(bool connected) {
    if (connected) open();
}

void ScriptedSocket::open() {
    close();
    fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The bounds belong to one connection. Left set, a Silence on the next connection would time
    // out on the old bound instead of counting as a hang.
    readTimeout = 0;
    readDeadline = 0;
}

int ScriptedSocket::write(const char *data, int len) {
    if (!isValid()) {
        errno = EBADF;
        return -1;
    }
    // A limit of 0 is a real limit, and the write then returns 0. With a limit of 4, a write of 10
    // bytes accepts 4 and a write of 3 accepts 3.
    int accepted = writeLimit >= 0 && writeLimit < len ? writeLimit : len;
    writtenBytes.append(data, size_t(accepted));
    return accepted;
}

int ScriptedSocket::read(char *buf, int len) {
    ++reads;
    if (!isValid()) {
        errno = EBADF;
        return -1;
    }
    if (chunks.empty()) {
        // The callback runs before errno is set, so nothing it calls can change the errno that the
        // reader sees.
        if (onExhausted) onExhausted();
        errno = endErrno;
        return endResult;
    }
    if (chunks.front().silence) {
        // A hang leaves the Silence at the front, so each further read without a bound meets it
        // and counts again.
        if (readTimeout <= 0 && readDeadline <= 0) {
            ++hangCount;
            errno = endErrno;
            return endResult;
        }
        chunks.pop_front();
        errno = EAGAIN;
        return -1;
    }
    std::string &chunk = chunks.front().bytes;
    // One read never joins two chunks. With "abcde" in front, a read of 3 returns "abc" and the
    // next returns "de", even if more chunks wait behind it.
    int count = len < int(chunk.size()) ? len : int(chunk.size());
    std::memcpy(buf, chunk.data(), size_t(count));
    chunk.erase(0, size_t(count));
    if (chunk.empty()) chunks.pop_front();
    return count;
}

Socket::Status ScriptedSocket::connect(const std::string &host, uint16_t port) {
    connectCalls.push_back(host + ":" + std::to_string(port));
    if (connectResults.empty()) {
        open();
        return Success;
    }
    Connection next = connectResults.front();
    connectResults.pop_front();
    if (next.result != Success) {
        close();
        failureText = toString(next.result);
        return next.result;
    }
    failureText.clear();
    open();
    chunks.clear();
    for (const Chunk &chunk : next.chunks) addChunk(chunk);
    return Success;
}

void ScriptedSocket::addChunk(const Chunk &chunk) {
    // An empty chunk would make read return 0, which a caller takes for a close by the peer. A
    // Silence has no bytes either, so its mark is tested first.
    if (chunk.silence || !chunk.bytes.empty()) chunks.push_back(chunk);
}

void ScriptedSocket::queueConnect(Status result, const std::vector<Chunk> &chunks) {
    connectResults.push_back({result, chunks});
}

void ScriptedSocket::setEndResult(int result, int error) {
    endResult = result;
    endErrno = error;
}

void ScriptedSocket::setWriteLimit(int bytes) { writeLimit = bytes; }

void ScriptedSocket::setOnExhausted(std::function<void()> callback) { onExhausted = std::move(callback); }

const std::string &ScriptedSocket::written() const { return writtenBytes; }

void ScriptedSocket::clearWritten() { writtenBytes.clear(); }

Socket::Status ScriptedSocket::setReadTimeout(int milliseconds) {
    if (!isValid()) return InvalidSocket;
    readTimeout = milliseconds;
    timeouts.push_back(milliseconds);
    return Success;
}

const std::vector<int> &ScriptedSocket::readTimeouts() const { return timeouts; }

Socket::Status ScriptedSocket::setReadDeadline(int milliseconds) {
    if (!isValid()) return InvalidSocket;
    readDeadline = milliseconds;
    deadlines.push_back(milliseconds);
    return Success;
}

const std::vector<int> &ScriptedSocket::readDeadlines() const { return deadlines; }

int ScriptedSocket::hangs() const { return hangCount; }

int ScriptedSocket::readCalls() const { return reads; }

const std::vector<std::string> &ScriptedSocket::connects() const { return connectCalls; }

size_t ScriptedSocket::pendingBytes() const {
    size_t total = 0;
    // A Silence adds nothing, so a total of 0 does not prove that the queue is empty.
    for (const Chunk &chunk : chunks) total += chunk.bytes.size();
    return total;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
