/*
 * Runs Socket against small servers on the loopback interface and checks the status, the errno,
 * the log lines and the bytes that come out. Each network test starts a LoopbackServer with a
 * handler that plays the peer, connects a Socket to its port and then looks at what the calls
 * return. ProbeSocket opens up the descriptor and feeds a handmade address list to the connect
 * loop, while HeldBack keeps its data back until a flag is set. Handlers run beside the test and
 * share captured variables with it, so the tests order that access with an atomic flag or with
 * waitFinished.
 */
#include "client/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/closedport.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/silentport.h"
#include "tests/support/wakeupread.h"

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
    // The cast lets the table hold numbers such as 16 and -1, which must fall back to the plain
    // "error" text. The number is printed on a mismatch, since several rows share that text.
    for (const Case &c : cases) EXPECT_STREQ(Socket::toString(Socket::Status(c.value)), c.text) << c.value;
}

// Collects at least count bytes, because TCP may deliver one message in pieces or join two. The
// result is shorter if the peer closes or a read fails, and may be longer, since each read takes
// up to 256 bytes whatever is still missing.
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
    // The results are byte counts: 13 characters and the newline make 14, and the 4 bytes of the
    // next write bring the echo to 18.
    EXPECT_EQ(socket.send("BEGIN REQUEST\n"), 14);
    EXPECT_EQ(socket.write("END\n", 4), 4);
    EXPECT_EQ(readSome(socket, 18), "BEGIN REQUEST\nEND\n");
    EXPECT_EQ(socket.flush(), 1);

    // shutdown ends the connection but keeps the descriptor until close.
    socket.shutdown();
    EXPECT_TRUE(socket.isValid());
    // The peer's loop ends when its read returns no more data. Waiting for that before close shows
    // that shutdown alone reached the server.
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

TEST(Socket, ConnectsToIPv6Literals) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.write("over IPv6"); }, "", "", "::1"));
    Socket socket;
    ASSERT_EQ(socket.connect("::1", server.port()), Socket::Success);
    EXPECT_EQ(readSome(socket, 9), "over IPv6");

    Testing::ClosedPort closed("::1");
    // The socket still holds the open connection from above, so this also checks that a refused
    // connect leaves it closed rather than on the old connection.
    EXPECT_EQ(socket.connect("::1", closed.port()), Socket::ConnectError);
    EXPECT_FALSE(socket.isValid());
}

/// A socket that exposes its descriptor and connects to a list of addresses made by the test.
class ProbeSocket : public Socket {
public:
    // Gives the tests the raw descriptor, so that they can ask the kernel which options are really
    // set on the connection.
    int descriptor() const { return fd; }
    // Turns "host:port" texts into a linked addrinfo list like the one getaddrinfo returns and
    // hands it to connectFirst. Hosts must be address literals or the word "bogus"; any other text
    // would leave the family and length of its entry at zero.
    Status connectList(const std::vector<std::string> &addresses) {
        // Both vectors get their full size up front. The entries point into storage and at each
        // other, so growing either vector later would leave those pointers dangling.
        std::vector<sockaddr_storage> storage(addresses.size());
        std::vector<addrinfo> list(addresses.size());
        for (size_t i = 0; i < addresses.size(); ++i) {
            // The last colon parts host and port, as IPv6 literals contain colons themselves:
            // "::1:8080" gives the host "::1" and the port 8080.
            const size_t colon = addresses[i].rfind(':');
            const std::string host = addresses[i].substr(0, colon);
            const uint16_t port = uint16_t(std::stoi(addresses[i].substr(colon + 1)));
            addrinfo &entry = list[i];
            entry = addrinfo{};
            entry.ai_socktype = SOCK_STREAM;
            entry.ai_addr = reinterpret_cast<sockaddr *>(&storage[i]);
            auto *v4 = reinterpret_cast<sockaddr_in *>(&storage[i]);
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage[i]);
            if (host == "bogus") {  // a family that no socket can be made for
                entry.ai_family = AF_MAX + 1;
                entry.ai_addrlen = sizeof(sockaddr_in);
            } else if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
                // The family is needed twice: ai_family describes the entry, for making the
                // socket, and sin_family is what the kernel reads from the address when
                // connecting.
                entry.ai_family = v4->sin_family = AF_INET;
                v4->sin_port = htons(port);
                entry.ai_addrlen = sizeof(*v4);
            } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
                entry.ai_family = v6->sin6_family = AF_INET6;
                v6->sin6_port = htons(port);
                entry.ai_addrlen = sizeof(*v6);
            }
            // Links the previous entry to this one. The last entry keeps the null ai_next from its
            // reset, which ends the list.
            if (i > 0) list[i - 1].ai_next = &entry;
        }
        // "list" and 1 stand in for host name and port and show up in the log as
        // "connect(list:1)". The list lives in local vectors, so it is valid just for the length
        // of this call.
        return connectFirst(list.data(), "list", 1);
    }
};

// A name with several addresses (IPv4 and IPv6 for one host, or several hosts) is tried address by
// address; the message of a total failure names the last error.
TEST(Socket, TriesEachAddressInTurn) {
    LoopbackServer v4, v6;
    ASSERT_TRUE(v4.start([](LoopbackPeer &peer) { peer.write("4"); }));
    ASSERT_TRUE(v6.start([](LoopbackPeer &peer) { peer.write("6"); }, "", "", "::1"));
    // Two ports that refuse connections, one for each address family, so that a refusal can be
    // placed before or after a working address of either family.
    Testing::ClosedPort closed4, closed6("::1");
    const std::string refused4 = "127.0.0.1:" + std::to_string(closed4.port());
    const std::string refused6 = "::1:" + std::to_string(closed6.port());
    const std::string open4 = "127.0.0.1:" + std::to_string(v4.port());
    const std::string open6 = "::1:" + std::to_string(v6.port());
    const std::string refusedText =
        std::string("Test3 Socket::connect(list:1): ") + std::strerror(ECONNREFUSED);
    const std::string familyText =
        std::string("Test3 Socket::connect(list:1): ") + std::strerror(EAFNOSUPPORT);
    // The rows show that the first address that works wins, so {open4, open6} reads "4". When all
    // fail, the last one decides: {refused4, bogus} ends as AllocationError with the text of
    // EAFNOSUPPORT, and the same pair reversed ends as ConnectError with that of ECONNREFUSED.
    const struct {
        std::vector<std::string> addresses;
        Socket::Status status;
        std::string reads;  ///< what the connection delivers, or the debug message of the failure
    } cases[] = {
        {{refused6, open4}, Socket::Success, "4"},
        {{refused4, refused6, open6}, Socket::Success, "6"},
        {{"bogus:1", open6}, Socket::Success, "6"},
        {{open4, open6}, Socket::Success, "4"},
        {{refused4, refused6}, Socket::ConnectError, refusedText},
        {{refused4, "bogus:1"}, Socket::AllocationError, familyText},
        {{"bogus:1", refused4}, Socket::ConnectError, refusedText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.addresses));
        LogCapture log;
        ProbeSocket socket;
        ASSERT_EQ(socket.connectList(c.addresses), c.status) << log.dump();
        EXPECT_EQ(socket.isValid(), c.status == Socket::Success);
        if (c.status == Socket::Success) {
            EXPECT_EQ(readSome(socket, 1), c.reads);
            // Failed attempts before the one that worked must not leave a log line.
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        } else {
            // A total failure logs a single line, however many addresses were tried.
            ASSERT_EQ(log.lines().size(), 1u) << log.dump();
            EXPECT_TRUE(log.has(LL_DEBUG, c.reads)) << log.dump();
        }
    }
}

// Reads an integer socket option. A failed getsockopt gives -1, which differs from all values the
// tests expect and so shows up as a mismatch.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

TEST(Socket, KeepaliveOnEveryConnection) {
    LoopbackServer v4, v6;
    ASSERT_TRUE(v4.start([](LoopbackPeer &peer) { peer.readAll(); }));
    ASSERT_TRUE(v6.start([](LoopbackPeer &peer) { peer.readAll(); }, "", "", "::1"));
    for (const auto &target : {std::make_pair("127.0.0.1", v4.port()), std::make_pair("::1", v6.port()),
                               std::make_pair("localhost", v4.port())}) {
        SCOPED_TRACE(target.first);
        LogCapture log;
        ProbeSocket socket;
        ASSERT_EQ(socket.connect(target.first, target.second), Socket::Success);
        EXPECT_EQ(intOption(socket.descriptor(), SOL_SOCKET, SO_KEEPALIVE), 1);
        // The times are in seconds. After 60 s of silence the kernel probes every 30 s and gives
        // up after 4 unanswered probes, so a vanished peer is noticed after about 60 + 4 * 30 =
        // 180 s.
        EXPECT_EQ(intOption(socket.descriptor(), IPPROTO_TCP, TCP_KEEPIDLE), 60);
        EXPECT_EQ(intOption(socket.descriptor(), IPPROTO_TCP, TCP_KEEPINTVL), 30);
        EXPECT_EQ(intOption(socket.descriptor(), IPPROTO_TCP, TCP_KEEPCNT), 4);
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

// Asks the kernel for the receive timeout; {0, 0} means that reads wait without a bound. If
// getsockopt fails, the -1 fields stay and cannot be mistaken for that.
timeval receiveTimeout(int fd) {
    timeval value = {-1, -1};
    socklen_t length = sizeof(value);
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, &length);
    return value;
}

TEST(Socket, ReadTimeoutBoundsTheWaitOfTheOpenConnection) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.readAll(); }));
    ProbeSocket socket;
    // Without a connection there is no descriptor to set the timeout on. The checks after the
    // connect show that the rejected 100 ms were not kept for later either.
    EXPECT_EQ(socket.setReadTimeout(100), Socket::InvalidSocket);
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    EXPECT_EQ(receiveTimeout(socket.descriptor()).tv_sec, 0);
    EXPECT_EQ(receiveTimeout(socket.descriptor()).tv_usec, 0);

    // The server sends nothing: the read gives up instead of waiting for ever.
    ASSERT_EQ(socket.setReadTimeout(100), Socket::Success);
    char buf[4];
    EXPECT_EQ(socket.read(buf, sizeof(buf)), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    // A timeout is not the end of the connection: the descriptor stays open and can be read again.
    EXPECT_TRUE(socket.isValid());

    // The kernel keeps the bound in clock ticks, rounded up.
    const struct {
        int milliseconds;
        long microseconds;
    } cases[] = {{60000, 60000000}, {2500, 2500000}, {250, 250000}, {0, 0}, {-5, 0}};
    // For 2500 ms the kernel holds 2 s and 500000 us, and anything from 2500000 to 2510000 us
    // passes, which leaves room for a tick of 10 ms. Zero and negative values must read back as
    // exactly 0, meaning no bound.
    for (const auto &c : cases) {
        ASSERT_EQ(socket.setReadTimeout(c.milliseconds), Socket::Success);
        const timeval value = receiveTimeout(socket.descriptor());
        const long microseconds = value.tv_sec * 1000000L + value.tv_usec;
        EXPECT_GE(microseconds, c.microseconds) << c.milliseconds;
        EXPECT_LE(microseconds, c.microseconds + (c.microseconds ? 10000 : 0)) << c.milliseconds;
    }

    // A new connection starts without a bound.
    ASSERT_EQ(socket.setReadTimeout(100), Socket::Success);
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    EXPECT_EQ(receiveTimeout(socket.descriptor()).tv_sec, 0);
    EXPECT_EQ(receiveTimeout(socket.descriptor()).tv_usec, 0);
}

// A server that sends "data" once the test releases it.
struct HeldBack {
    // Set by the test while the handler polls it from another thread, hence atomic. It is declared
    // before the server, so it is destroyed after it and outlasts the server's destructor.
    std::atomic<bool> released{false};
    LoopbackServer server;
    // Starts the server with a handler that looks at the flag every 5 ms. The handler captures
    // this, so the object must stay in place while the server runs.
    bool start(const std::string &cert = "", const std::string &key = "") {
        return server.start(
            [this](LoopbackPeer &peer) {
                while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                peer.write("data");
                // Keeps the connection open until the client closes it, so the client sees the
                // data without an end of stream right behind it.
                peer.readAll();
            },
            cert, key);
    }
};

TEST(Socket, AReadWaitingWithAWakeupWakesForItAndWaitsOnThroughSignals) {
    for (const bool waitOn : {true, false}) {
        SCOPED_TRACE(waitOn ? "the handler waits on" : "the handler gives up");
        HeldBack peer;
        ASSERT_TRUE(peer.start());
        Socket socket;
        ASSERT_EQ(socket.connect("127.0.0.1", peer.server.port()), Socket::Success);
        // The lambda is what lets the peer send, and waitOn is the answer the wake-up handler
        // gives: true to go on waiting, false to give up.
        const Testing::WakeupRead read = Testing::readThroughWakeups(
            socket, [&] { peer.released = true; }, waitOn);
        EXPECT_EQ(read.wakes, 1);
        if (waitOn) {
            EXPECT_EQ(read.data, "data");
        } else {
            // Giving up looks like an interrupted call, -1 with EINTR, and leaves the connection
            // open, as the check after it shows.
            EXPECT_EQ(read.result, -1);
            EXPECT_EQ(read.error, EINTR);
        }
        EXPECT_TRUE(socket.isValid());
    }
}

TEST(Socket, AReadWithAWakeupKeepsItsTimeoutAndSeesTheEnd) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.readAll(); }));
    Socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    const int wake = eventfd(0, EFD_CLOEXEC);  // never made readable
    int wakes = 0;
    // The handler would count a wake-up and wait on. As the descriptor is never readable, the
    // count must stay 0 and the read must end through its timeout.
    socket.setWakeup(wake, [&] { return ++wakes > 0; });
    ASSERT_EQ(socket.setReadTimeout(100), Socket::Success);
    char buf[4];
    EXPECT_EQ(socket.read(buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(wakes, 0);

    LoopbackServer closing;
    ASSERT_TRUE(closing.start([](LoopbackPeer &peer) { peer.write("end"); }));
    ASSERT_EQ(socket.connect("127.0.0.1", closing.port()), Socket::Success);
    // Asks for 10 bytes though 3 are sent: readSome then stops at the end of the stream, and the
    // next read reports 0 again rather than an error.
    EXPECT_EQ(readSome(socket, 10), "end");
    EXPECT_EQ(socket.read(buf, sizeof(buf)), 0);
    // The socket was given this descriptor to wait on, so it is closed after the last read.
    close(wake);
}

// Wake-ups that keep coming (status requests, say) take their time from the read's timeout instead
// of starting it again: a silent peer's read still ends.
TEST(Socket, WakeupsDoNotExtendTheReadTimeout) {
    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.readAll(); }));
    Socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    const int wake = eventfd(1, EFD_CLOEXEC);  // readable for good: every wait is woken at once
    int wakes = 0;
    // Each wake-up takes 20 ms; after 50 of them (a second) the wait gives up with EINTR.
    socket.setWakeup(wake, [&] {
        usleep(20000);
        // With a 100 ms timeout about 5 wake-ups of 20 ms fit in. If each one started the timeout
        // afresh, the count would reach 50 and the read would end with EINTR instead of EAGAIN.
        return ++wakes < 50;
    });
    ASSERT_EQ(socket.setReadTimeout(100), Socket::Success);
    char buf[4];
    EXPECT_EQ(socket.read(buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAGAIN) << "after " << wakes << " wake-ups";
    EXPECT_LT(wakes, 50);
    close(wake);
}

// An address that drops the packets is given up after the connect timeout, and the next one tried;
// with none left the connect fails as timed out.
TEST(Socket, AnAddressThatNeverAnswersIsLeftAfterTheConnectTimeout) {
    LoopbackServer v4;
    ASSERT_TRUE(v4.start([](LoopbackPeer &peer) { peer.write("4"); }));
    Testing::SilentPort silent;
    const std::string never = "127.0.0.1:" + std::to_string(silent.port());
    const std::string open4 = "127.0.0.1:" + std::to_string(v4.port());
    {
        LogCapture log;
        ProbeSocket socket;
        // Must be set before the connect it bounds. The silent address then costs about 200 ms
        // before the open one is tried.
        socket.setConnectTimeout(200);
        ASSERT_EQ(socket.connectList({never, open4}), Socket::Success) << log.dump();
        EXPECT_EQ(readSome(socket, 1), "4");
    }
    LogCapture log;
    ProbeSocket socket;
    socket.setConnectTimeout(200);
    // Running out of time has its own status, Timeout, where a refusal gives ConnectError; the log
    // line carries the text of ETIMEDOUT.
    EXPECT_EQ(socket.connectList({never}), Socket::Timeout);
    EXPECT_FALSE(socket.isValid());
    EXPECT_TRUE(log.has(LL_DEBUG, std::string("Test3 Socket::connect(list:1): ") + std::strerror(ETIMEDOUT)))
        << log.dump();
}

// A connect waiting for a host that does not answer wakes for the wake-up as a read does: after a
// handler that waits on it wakes again, and a handler that gives up ends it at once, with no wait for
// the connect timeout.
TEST(Socket, AConnectWaitingForItsAnswerWakesForTheWakeup) {
    Testing::SilentPort silent;
    for (const int wakesBeforeGivingUp : {2, 1}) {
        SCOPED_TRACE(std::to_string(wakesBeforeGivingUp) + " wake-ups");
        int wake[2];
        ASSERT_EQ(pipe(wake), 0);
        // The byte is in the pipe before the connect begins, so the first wait is woken at once.
        ASSERT_EQ(write(wake[1], "!", 1), 1);
        int wakes = 0;
        LogCapture log;
        ProbeSocket socket;
        socket.setWakeup(wake[0], [&] {
            char taken;
            // The byte must be taken out, or the pipe would stay readable and the next wake-up
            // would not prove that a new byte was noticed.
            EXPECT_EQ(read(wake[0], &taken, 1), 1);
            // With 2 the first call writes another byte and returns true, and the second returns
            // false. With 1 the first call gives up already.
            if (++wakes == wakesBeforeGivingUp) return false;
            // Waiting on: the connect must wake for the next one too.
            EXPECT_EQ(write(wake[1], "!", 1), 1);
            return true;
        });
        socket.setConnectTimeout(60000);
        // Giving up ends as ConnectError with ECONNABORTED. The 60 s limit above is far off, so
        // reaching it would show as Timeout instead.
        EXPECT_EQ(socket.connectList({silent.address()}), Socket::ConnectError);
        EXPECT_EQ(wakes, wakesBeforeGivingUp);
        EXPECT_FALSE(socket.isValid());
        EXPECT_TRUE(
            log.has(LL_DEBUG, std::string("Test3 Socket::connect(list:1): ") + std::strerror(ECONNABORTED)))
            << log.dump();
        close(wake[0]);
        close(wake[1]);
    }
}

// A peer that trickles a byte every 20 ms keeps every single wait short: only the deadline, which
// bounds all reads together, ends them, with or without a wake-up descriptor.
TEST(Socket, AReadDeadlineBoundsAllReadsTogether) {
    for (const bool withWakeup : {false, true}) {
        SCOPED_TRACE(withWakeup ? "with a wake-up" : "without a wake-up");
        LoopbackServer server;
        ASSERT_TRUE(server.start([](LoopbackPeer &peer) {
            while (peer.write("x")) usleep(20000);
        }));
        int wake[2];
        ASSERT_EQ(pipe(wake), 0);
        ProbeSocket socket;
        // Nothing is written to the pipe, so the handler has no cause to run. The descriptor is
        // there to make the read wait on two things, which must respect the deadline as well.
        if (withWakeup) socket.setWakeup(wake[0], [] { return true; });
        EXPECT_EQ(socket.setReadDeadline(300), Socket::InvalidSocket);
        ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
        // Longer than the 20 ms between two bytes, so this timeout should not end a read while the
        // peer keeps sending.
        ASSERT_EQ(socket.setReadTimeout(100), Socket::Success);
        // Allows about 300 / 20 = 15 bytes in total. The limit of 1000 in the loop below stops the
        // test after some 20 s if the deadline has no effect.
        ASSERT_EQ(socket.setReadDeadline(300), Socket::Success);
        int bytes = 0, result = 0;
        char buf[1];
        while ((result = socket.read(buf, 1)) == 1 && bytes < 1000) ++bytes;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_GT(bytes, 0);
        EXPECT_LT(bytes, 1000);
        // Lifted, the reads go on; a new connection starts without one.
        ASSERT_EQ(socket.setReadDeadline(0), Socket::Success);
        EXPECT_EQ(socket.read(buf, 1), 1);
        // Runs out during the sleep below. The read after it succeeds because the new connection
        // does not take over the old deadline.
        ASSERT_EQ(socket.setReadDeadline(1), Socket::Success);
        ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
        usleep(20000);
        EXPECT_EQ(socket.read(buf, 1), 1);
        socket.close();
        close(wake[0]);
        close(wake[1]);
    }
}

// A read waiting for a silent server also watches a pipe's write end: its reader gone, the read
// fails at once, unless the handler calls it a false alarm; data waiting comes first.
TEST(Socket, AReadWaitingWatchesADescriptorForItsReaderGone) {
    for (const bool falseAlarm : {false, true}) {
        SCOPED_TRACE(falseAlarm ? "a false alarm" : "gone");
        LoopbackServer server;
        ASSERT_TRUE(server.start([&](LoopbackPeer &peer) {
            // The silence makes the read wait, so the watched descriptor gets its turn before any
            // data is there.
            usleep(300000);
            peer.write("late");
            peer.readAll();
        }));
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        // With the only read end closed, polling the write end reports an error condition from the
        // start.
        close(channel[0]);
        int calls = 0;
        ProbeSocket socket;
        // Returning true marks a false alarm and the read goes on; returning false makes it fail
        // with EPIPE.
        socket.setWatch(channel[1], [&] {
            ++calls;
            return falseAlarm;
        });
        ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
        char buf[4];
        const int result = socket.read(buf, sizeof(buf));
        // Holds for the false alarm too: the pipe stays broken for the whole wait, yet the handler
        // must not be asked about it again and again.
        EXPECT_EQ(calls, 1);
        if (falseAlarm) {
            // A failed read returns -1, which as a size_t would be a huge length; the max turns it
            // into an empty string and a plain mismatch.
            EXPECT_EQ(std::string(buf, size_t(std::max(result, 0))), "late");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, EPIPE);
        }
        close(channel[1]);
    }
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
    // The handler's readAll returns when the client closes, so a finished connection proves that
    // the failed connect gave up the old descriptor.
    EXPECT_TRUE(server.waitFinished(1)) << "the first connection was left open";
}

TEST(Socket, ReconnectClosesTheOldConnection) {
    LoopbackServer server;
    // Written by the handler and read by the test. It may be looked at after waitFinished(1), when
    // the first handler has returned.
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
    // A write after the peer's close can still succeed, since the kernel takes the data before the
    // peer's reset arrives. Up to 100 tries, 10 ms apart, give the reset about a second to show.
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
    // Both calls must be harmless with no connection open.
    socket.shutdown();
    socket.close();
    EXPECT_FALSE(socket.isValid());
}

TEST(Socket, OptionSetters) {
    LogCapture log;
    Socket socket;
    // The same values are accepted here without a connection, while applySocketTimeout needs an
    // open descriptor and setNonBlocking reports NotOpen. None of the three may log anything.
    EXPECT_EQ(socket.setSocketTimeout(2, 500000), Socket::Success);
    EXPECT_EQ(socket.applySocketTimeout(2, 500000), Socket::InvalidSocket);
    EXPECT_EQ(socket.setNonBlocking(true), Socket::NotOpen);
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    LoopbackServer server;
    ASSERT_TRUE(server.start([](LoopbackPeer &peer) { peer.readAll(); }));
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), Socket::Success);
    EXPECT_EQ(socket.setSocketTimeout(0, 200000), Socket::Success);
    // Seconds and microseconds are logged as one number: 0 s and 200000 us become 0.200000s.
    EXPECT_TRUE(log.has(LL_DEBUG, "set socket timeout to 0.200000s")) << log.dump();
    char buf[4];
    EXPECT_EQ(socket.read(buf, 4), -1) << "the receive timeout was not applied";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    EXPECT_EQ(socket.applySocketTimeout(-1, 0), Socket::Success);
    EXPECT_EQ(socket.setNonBlocking(true), Socket::Success);
    // The server sends nothing, so a non-blocking read has no data to return and fails with EAGAIN
    // instead of waiting.
    EXPECT_EQ(socket.read(buf, 4), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(socket.setNonBlocking(false), Socket::Success);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
