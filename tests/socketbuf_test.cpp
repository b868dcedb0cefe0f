/*
 * Checks the stream buffer between the standard streambuf calls and a socket, using 512-byte
 * blocks and a ScriptedSocket that replays queued chunks and records writes. On the input side a
 * read limit splits the data in three: bytes visible now (in_avail), bytes that may still be
 * fetched (readLimit), and bytes fetched already but hidden behind the limit. Tests set a limit,
 * take bytes and count socket reads to see which part was used. On the output side bytes collect
 * until a sync or a full block writes them, and what the socket did not take stays pending.
 */
#include "client/socketbuf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "client/socket.h"
#include "tests/support/scriptedsocket.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::ScriptedSocket;
using Buffer = socketbuf<Socket, 512>;
using traits = std::char_traits<char>;

// Bytes whose value tells their position, so a test sees which part of the stream it got.
std::string pattern(size_t size, size_t from = 0) {
    // The values repeat every 251 bytes, which does not divide the block size of 512, so
    // neighbouring blocks differ: the second block starts with 512 % 251 = 10, not 0.
    std::string bytes;
    for (size_t i = from; i < from + size; ++i) bytes += char(i % 251);
    return bytes;
}

// The buffer exposes only the standard interface; overflow is reached directly for the EOF case.
class ExposedBuffer : public Buffer {
public:
    using Buffer::overflow;
};

class SocketBufTest : public ::testing::Test {
protected:
    // The buffer is given a plain pointer to the fixture's socket. The socket is declared first
    // and so is destroyed last, after the buffer that refers to it.
    void SetUp() override { buffer.setSocket(&socket); }

    // Returns what could be had, cut to the number of bytes sgetn delivered. A result shorter than
    // count means that the data or the limit ended.
    std::string take(size_t count) {
        std::string bytes(count, '\0');
        bytes.resize(size_t(buffer.sgetn(&bytes[0], std::streamsize(count))));
        return bytes;
    }

    ScriptedSocket socket;
    ExposedBuffer buffer;
};

TEST_F(SocketBufTest, LimitBelowOneBlockHidesTheRestUntilLifted) {
    socket.addChunk(pattern(512));
    buffer.setReadLimit(10);
    EXPECT_EQ(take(512), pattern(10));
    // All 10 allowed bytes became visible with the first block, so nothing is left to fetch. The
    // other 502 bytes of the block are held back, not lost.
    EXPECT_EQ(buffer.readLimit(), 0);
    EXPECT_EQ(socket.readCalls(), 1);

    EXPECT_EQ(buffer.sgetc(), traits::eof());
    EXPECT_EQ(socket.readCalls(), 1) << "an exhausted limit must not touch the socket";

    buffer.setReadLimit(-1);
    EXPECT_EQ(buffer.in_avail(), 502);
    buffer.setReadLimit(100);
    EXPECT_EQ(buffer.in_avail(), 100);
    EXPECT_EQ(buffer.readLimit(), 0);
    EXPECT_EQ(take(512), pattern(100, 10));
    EXPECT_EQ(socket.readCalls(), 1);
}

TEST_F(SocketBufTest, SocketIsAlwaysAskedForAWholeBlock) {
    socket.addChunk(pattern(1000));
    buffer.setReadLimit(10);
    EXPECT_EQ(take(10), pattern(10));
    // Even with a limit of 10 the socket was asked for 512 bytes: 1000 - 512 = 488 remain in the
    // script.
    EXPECT_EQ(socket.pendingBytes(), 488u);
}

TEST_F(SocketBufTest, LimitAboveOneBlockCountsDownAcrossReads) {
    socket.addChunk(pattern(512));
    socket.addChunk(pattern(512, 512));
    buffer.setReadLimit(600);
    EXPECT_EQ(buffer.sgetc(), traits::to_int_type(pattern(1)[0]));
    EXPECT_EQ(buffer.in_avail(), 512);
    // The first block uses up 512 of the 600, which leaves 88. The second block shows those 88 and
    // hides its other 424 bytes, which appear once the limit is lifted.
    EXPECT_EQ(buffer.readLimit(), 88);

    EXPECT_EQ(take(1024), pattern(600));
    EXPECT_EQ(buffer.readLimit(), 0);
    buffer.setReadLimit(-1);
    EXPECT_EQ(take(1024), pattern(424, 600));
}

TEST_F(SocketBufTest, ZeroLimitEndsAtOnce) {
    socket.addChunk("data");
    buffer.setReadLimit(0);
    EXPECT_EQ(buffer.sgetc(), traits::eof());
    EXPECT_EQ(socket.readCalls(), 0);
}

TEST_F(SocketBufTest, NewLimitAfterAHidingOneStartsWithTheHiddenBytes) {
    socket.addChunk(pattern(512));
    buffer.setReadLimit(10);
    EXPECT_EQ(take(10), pattern(10));
    buffer.setReadLimit(20);
    // Bytes 10 to 29 come out of the block already in memory, so the new limit costs no further
    // socket read.
    EXPECT_EQ(take(100), pattern(20, 10));
    EXPECT_EQ(socket.readCalls(), 1);
}

TEST_F(SocketBufTest, UnreadBytesOfAPacketAreLimitPlusVisible) {
    socket.addChunk(pattern(100));
    buffer.setReadLimit(300);
    EXPECT_EQ(take(40), pattern(40));
    // Fetching 100 bytes leaves 200 of the limit, and 60 of them are still unread: 200 + 60 = 260,
    // the same as 300 - 40.
    EXPECT_EQ(buffer.readLimit() + buffer.in_avail(), 260);
}

// Every socket result of 0 or less is the end of the data and exhausts the limit.
TEST_F(SocketBufTest, FailedReadEndsTheDataUntilANewLimit) {
    struct Case {
        int result;
        int error;
    };
    for (Case c : {Case{0, 0}, Case{-1, ECONNRESET}, Case{-1, EAGAIN}}) {
        SCOPED_TRACE(c.result);
        ScriptedSocket peer;
        Buffer buf;
        buf.setSocket(&peer);
        peer.setEndResult(c.result, c.error);
        buf.setReadLimit(50);
        EXPECT_EQ(buf.sgetc(), traits::eof());
        EXPECT_EQ(buf.readLimit(), 0);
        // The failed read set the limit to 0, so this second try ends without touching the socket;
        // the read count below stays at 1.
        EXPECT_EQ(buf.sgetc(), traits::eof());
        EXPECT_EQ(peer.readCalls(), 1);
    }
}

// After a lost connection the last block's bytes must not come back as the next connection's data.
TEST_F(SocketBufTest, BytesOfALostConnectionDoNotReappearAfterReconnect) {
    socket.addChunk("old packet");
    EXPECT_EQ(take(10), "old packet");
    EXPECT_EQ(buffer.sgetc(), traits::eof());

    socket.queueConnect(Socket::Success, {"new"});
    ASSERT_EQ(socket.connect("127.0.0.1", 18002), Socket::Success);
    buffer.setReadLimit(-1);
    // Lifting a limit uncovers hidden bytes, so it must not mistake the 10 bytes of the old block
    // for such a remainder.
    EXPECT_EQ(buffer.in_avail(), 0);
    EXPECT_EQ(take(10), "new");
}

TEST_F(SocketBufTest, SeekoffIsAForwardSkipOnTheInputSideOnly) {
    using std::ios_base;
    struct Case {
        std::streamoff off;
        ios_base::seekdir way;
        ios_base::openmode which;
        std::streamoff result;
        char next;
    };
    // A successful skip returns 0, not a position. A refused one returns -1 and moves nothing, so
    // the next byte is still 'a'. The skip of 9 uses up the 7 bytes of the first chunk and 2 of
    // the second, which leads to 'j'.
    const Case cases[] = {
        {5, ios_base::cur, ios_base::in, 0, 'f'},
        {0, ios_base::cur, ios_base::in, 0, 'a'},
        {5, ios_base::cur, ios_base::in | ios_base::out, -1, 'a'},
        {-1, ios_base::cur, ios_base::in, -1, 'a'},
        {5, ios_base::beg, ios_base::in, -1, 'a'},
        {5, ios_base::cur, ios_base::out, -1, 'a'},
        {9, ios_base::cur, ios_base::in, 0, 'j'},  // crosses into the second chunk
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.off);
        ScriptedSocket peer;
        Buffer buf;
        buf.setSocket(&peer);
        peer.addChunk("abcdefg");
        peer.addChunk("hijk");
        EXPECT_EQ(std::streamoff(buf.pubseekoff(c.off, c.way, c.which)), c.result);
        EXPECT_EQ(buf.sgetc(), traits::to_int_type(c.next));
    }
}

TEST_F(SocketBufTest, SeekoffFailsWhenTheDataEndsFirst) {
    socket.addChunk("abc");
    EXPECT_EQ(std::streamoff(buffer.pubseekoff(5, std::ios_base::cur, std::ios_base::in)), -1);

    ScriptedSocket peer;
    Buffer limited;
    limited.setSocket(&peer);
    peer.addChunk("abcdefgh");
    limited.setReadLimit(4);
    EXPECT_EQ(std::streamoff(limited.pubseekoff(5, std::ios_base::cur, std::ios_base::in)), -1);
    limited.setReadLimit(-1);
    // The failed skip is not undone: it used up the 4 bytes the limit allowed, so reading resumes
    // at the fifth.
    EXPECT_EQ(limited.sgetc(), 'e') << "the skip may not pass the limit";
}

TEST_F(SocketBufTest, SyncWritesPendingBytesInOneWrite) {
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(socket.written(), "");
    buffer.sputn("abc", 3);
    EXPECT_EQ(socket.written(), "");
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(socket.written(), "abc");
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(socket.written(), "abc");
}

// A retry after a partial write must send only what the socket did not take.
TEST_F(SocketBufTest, PartialWriteFailsAndKeepsOnlyTheUnwrittenBytes) {
    buffer.sputn("abcdef", 6);
    // The socket takes "ab" and the sync fails with "cdef" still pending. Sending everything again
    // would give "ababcdef".
    socket.setWriteLimit(2);
    EXPECT_EQ(buffer.pubsync(), -1);
    EXPECT_EQ(socket.written(), "ab");
    socket.setWriteLimit(-1);
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(socket.written(), "abcdef");
}

TEST_F(SocketBufTest, FailedWriteKeepsEveryPendingByte) {
    buffer.sputn("abc", 3);
    socket.close();
    EXPECT_EQ(buffer.pubsync(), -1);
    socket.queueConnect(Socket::Success);
    // Pending output outlives the connection: the bytes refused by the closed socket go out over
    // the new one.
    socket.connect("localhost", 1);
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(socket.written(), "abc");
}

TEST_F(SocketBufTest, OverflowFlushesAFullBlock) {
    std::string block = pattern(512);
    EXPECT_EQ(buffer.sputn(block.data(), 512), 512);
    EXPECT_EQ(socket.written(), "");
    // Exactly 512 bytes fit without a write. The next one finds the block full, so the block is
    // flushed first and 'x' starts a new one.
    EXPECT_EQ(buffer.sputc('x'), 'x');
    EXPECT_EQ(socket.written(), block);
    // An EOF argument adds no character and reports success with a value other than EOF, here 0.
    EXPECT_EQ(buffer.overflow(traits::eof()), 0);
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(socket.written(), block + "x");
}

TEST_F(SocketBufTest, OverflowFailsWhenTheFlushFails) {
    std::string block = pattern(512);
    buffer.sputn(block.data(), 512);
    socket.close();
    // With no room made by the failed flush, the new character is refused instead of overwriting
    // pending bytes.
    EXPECT_EQ(buffer.sputc('x'), traits::eof());
    EXPECT_EQ(buffer.overflow(traits::eof()), traits::eof());
}

TEST_F(SocketBufTest, ReadsThroughAnIstream) {
    socket.addChunk("STATUS OK\nREQ");
    socket.addChunk("UESTS\n");
    std::istream in(&buffer);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "STATUS OK");
    // The second line is split across two chunks, so getline has to continue through a refill
    // without seeing an end.
    EXPECT_EQ(second, "REQUESTS");
}

TEST(SocketBuf, WithoutASocketEverythingFails) {
    Buffer buffer;
    EXPECT_EQ(buffer.sgetc(), traits::eof());
    buffer.sputc('a');
    // The result of sputc is left unchecked; the missing socket has to show as a failure here at
    // the latest.
    EXPECT_EQ(buffer.pubsync(), -1);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
