#include "client/socket.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/closedport.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopbackserver.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogCapture;
using Testing::LoopbackPeer;
using Testing::LoopbackServer;

TEST(SocketStatus, Texts) {
    struct Case {
        int value;
        const char *text;
    };
    const Case cases[] = {
        {0, "success"},
        {1, "error"},
        {2, "allocation error"},
        {3, "error"},
        {4, "reusing address failed"},
        {5, "bind error"},
        {6, "listen error"},
        {7, "accept error"},
        {8, "connect error"},
        {9, "address info error"},
        {10, "timeout"},
        {11, "invalid socket"},
        {12, "invalid port"},
        {13, "invalid address family"},
        {14, "invalid address"},
        {15, "invalid hostname"},
        {16, "error"},
        {-1, "error"},
    };
    for (const Case &c : cases) EXPECT_STREQ(Socket::toString(Socket::Status(c.value)), c.text) << c.value;
}

std::string readSome(Socket &socket, size_t count) {
    std::string data;
    char buf[256];
    while (data.size() < count) {
        int n = socket.read(buf, int(sizeof(buf)));
        if (n <= 0) break;
        data.append(buf, size_t(n));
    }
    return data;
}

TEST(Socket, EchoOverLoopback) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) {
        char buf[256];
        int n;
        while ((n = peer.read(buf, sizeof(buf))) > 0) peer.write(std::string(buf, size_t(n)));
    }));
    Socket socket;
    EXPECT_FALSE(socket.isValid());
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    EXPECT_TRUE(socket.isValid());
    EXPECT_EQ(socket.send("BEGIN REQUEST\n"), 14);
    EXPECT_EQ(socket.write("END\n", 4), 4);
    EXPECT_EQ(readSome(socket, 18), "BEGIN REQUEST\nEND\n");
    EXPECT_EQ(socket.flush(), 1);

    // shutdown ends the connection but keeps the descriptor until close.
    socket.shutdown();
    EXPECT_TRUE(socket.isValid());
    ASSERT_TRUE(server.waitFinished(1));
    socket.close();
    EXPECT_FALSE(socket.isValid());
}

TEST(Socket, ResolvesHostNames) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.write("hello"); }));
    Socket socket;
    ASSERT_EQ(socket.connect("localhost", server.port()), Socket::Success);
    EXPECT_EQ(readSome(socket, 5), "hello");
}

TEST(Socket, RefusedConnectionLeavesTheSocketClosed) {
    Testing::ClosedPort closed;
    Socket socket;
    EXPECT_EQ(socket.connect("127.0.0.1", closed.port()), Socket::ConnectError);
    EXPECT_FALSE(socket.isValid());
}

TEST(Socket, UnresolvableHostLogsTheResolverText) {
    LogCapture log;
    Socket socket;
    // A name with an empty label fails inside the resolver without any query leaving the machine.
    EXPECT_EQ(socket.connect("no..such.host", 18002), Socket::AddrInfoError);
    EXPECT_FALSE(socket.isValid());
    EXPECT_TRUE(log.has(
        LL_DEBUG, std::string("Test3 Socket::connect(no..such.host:18002): ") + gai_strerror(EAI_NONAME)))
        << log.dump();
}

TEST(Socket, FailedConnectClosesTheOpenConnection) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.readAll(); }));
    Testing::ClosedPort closed;
    Socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    EXPECT_EQ(socket.connect("127.0.0.1", closed.port()), Socket::ConnectError);
    EXPECT_FALSE(socket.isValid());
    EXPECT_TRUE(server.waitFinished(1)) << "the first connection was left open";
}

TEST(Socket, ReconnectClosesTheOldConnection) {
    LoopbackServer server;
    std::string firstReceived;
    int connection = 0;
    ASSERT_TRUE(server.start([&](LoopbackPeer &peer) {
        if (++connection == 1)
            firstReceived = peer.readAll();  // returns only once the client has closed this connection
        else
            peer.write("second");
    }));
    Socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    socket.send("first");
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(firstReceived, "first");
    EXPECT_EQ(readSome(socket, 6), "second");
}

TEST(Socket, PeerCloseReadsZero) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.write("bye"); }));
    Socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    EXPECT_EQ(readSome(socket, 3), "bye");
    char buf[16];
    EXPECT_EQ(socket.read(buf, sizeof(buf)), 0);
}

// The process keeps SIGPIPE's default action here: a signal would end the test instead of failing it.
TEST(Socket, WriteToAClosedPeerIsAnErrorNotASignal) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.close(); }));
    Socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    ASSERT_TRUE(server.waitFinished(1));
    std::string block(4096, 'x');
    int result = 0;
    for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
        result = socket.write(block.data(), int(block.size()));
        if (result >= 0) usleep(10000);
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
}

TEST(Socket, ReadAndWriteWithoutAConnectionFail) {
    Socket socket;
    char buf[4];
    EXPECT_EQ(socket.read(buf, 4), -1);
    EXPECT_EQ(socket.write("abcd", 4), -1);
    socket.shutdown();
    socket.close();
    EXPECT_FALSE(socket.isValid());
}

TEST(Socket, OptionSetters) {
    LogCapture log;
    Socket socket;
    EXPECT_EQ(socket.setSocketTimeout(2, 500000), Socket::Success);
    EXPECT_EQ(socket.applySocketTimeout(2, 500000), Socket::InvalidSocket);
    EXPECT_EQ(socket.setNonBlocking(true), Socket::NotOpen);
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.readAll(); }));
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    EXPECT_EQ(socket.setSocketTimeout(0, 200000), Socket::Success);
    EXPECT_TRUE(log.has(LL_DEBUG, "set socket timeout to 0.200000s")) << log.dump();
    char buf[4];
    EXPECT_EQ(socket.read(buf, 4), -1) << "the receive timeout was not applied";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    EXPECT_EQ(socket.applySocketTimeout(-1, 0), Socket::Success);
    EXPECT_EQ(socket.setNonBlocking(true), Socket::Success);
    EXPECT_EQ(socket.read(buf, 4), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(socket.setNonBlocking(false), Socket::Success);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
