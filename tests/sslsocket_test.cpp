/*
 * Checks SSLSocket against loopback servers: which certificates it accepts, what it logs on
 * refusal, and what reads, writes and errno report once a session is up, refused, timed out or
 * closed. The fixture issues a server certificate from a fresh CA and names that CA through
 * process-wide environment variables. Each test starts a server with a handler, connects a socket
 * to its port and compares results and captured log lines. Where a test needs what the server side
 * saw, it first calls waitFinished, because the handler runs alongside the test.
 */
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "client/socket.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopbackserver.h"
#include "tests/support/tempdir.h"
#include "tests/support/testcerts.h"
#include "tests/support/wakeupread.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::LogCapture;
using Testing::LoopbackPeer;
using Testing::LoopbackServer;
using Testing::ServerCertificate;
using Testing::TempDir;
using Testing::TestCA;

// Each test gets its own CA and trusts exactly the CA it names, never the system's anchors.
class SSLSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(Testing::makeTestCertificates(dir.path(), ca, server));
        trust(ca.certFile());
        // The folder holds no hashed certificate links, so as SSL_CERT_DIR it adds no anchors.
        setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so both variables are removed lest a later
    // test inherit a path into this test's folder.
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    // Overwrites the previous choice, so a test can call it again after SetUp to swap the trusted
    // CA; it does so before it connects.
    void trust(const std::string &caFile) { setenv("SSL_CERT_FILE", caFile.c_str(), 1); }

    // Answers each line "x" with "x ok" until the client closes; records the SNI it was sent.
    bool startEcho(const ServerCertificate &cert) {
        // The handler captures the fixture, and each new connection overwrites serverName. Its
        // loop ends when a read returns zero or less, so a connection counts as finished only once
        // the client has let go of it.
        return tls.start(
            [this](LoopbackPeer &peer) {
                serverName = peer.serverName();
                char buf[256];
                int n;
                while ((n = peer.read(buf, sizeof(buf))) > 0) peer.write(std::string(buf, size_t(n)) + " ok");
            },
            cert.certFile, cert.keyFile);
    }

    // Sends the text and takes the reply from a single read. Failures come back as text too, so
    // one EXPECT_EQ on the result shows which half went wrong.
    static std::string exchange(SSLSocket &socket, const std::string &text) {
        if (socket.write(text.data(), int(text.size())) != int(text.size())) return "write failed";
        char buf[256];
        int n = socket.read(buf, sizeof(buf));
        return n > 0 ? std::string(buf, size_t(n)) : "read failed";
    }

    // Declared before the server, hence destroyed after it: the folder outlives whatever the
    // server may still need from it.
    TempDir dir;
    TestCA ca;
    ServerCertificate server;
    LoopbackServer tls;
    std::string serverName;
};

TEST_F(SSLSocketTest, TrustedCertificateIsAccepted) {
    LogCapture log;
    ASSERT_TRUE(startEcho(server));
    SSLSocket socket;
    EXPECT_EQ(socket.sessionID(), nullptr);
    EXPECT_EQ(socket.sessionIDLength(), 0u);
    EXPECT_EQ(socket.peerCertificate(), nullptr);

    ASSERT_EQ(socket.connect("127.0.0.1", tls.port()), Socket::Success) << log.dump();
    EXPECT_TRUE(socket.isValid());
    EXPECT_EQ(exchange(socket, "ping"), "ping ok");
    // The caller owns the returned certificate and has to free it.
    X509 *peer = socket.peerCertificate();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(X509_check_ip_asc(peer, "127.0.0.1", 0), 1);
    X509_free(peer);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

/// The two error lines of a refused certificate: the handshake's failure and OpenSSL's reason.
std::vector<Testing::LogLine> refusal(const std::string &reason) {
    // Compared with the whole captured log, so the order, the levels and the absence of further
    // lines count as well.
    return {{LL_ERROR, "Failed to connect with SSL, error 1"},
            {LL_ERROR, "SSL certificate verification failed: " + reason}};
}

// Host names are matched as DNS names and sent as SNI; IP literals are matched as addresses and,
// as TLS requires, not sent as SNI. Only the subjectAltName names the server: a subject CN alone,
// which OpenSSL would otherwise fall back to, names nothing.
TEST_F(SSLSocketTest, CertificateMustNameTheHostInItsSubjectAltName) {
    struct Case {
        const char *cn;
        const char *altNames;
        const char *host;
        const char *reason;  ///< empty: accepted
        const char *sni;
    };
    // The cn column never decides a row: a matching CN without alternative names is refused, while
    // CN elsewhere.test with DNS:localhost is accepted. In case4 the address is present but as a
    // DNS entry, which does not match an IP literal. The sni column is compared for accepted rows
    // only.
    const Case cases[] = {
        {"case0", "IP:127.0.0.1,DNS:localhost", "localhost", "", "localhost"},
        {"case1", "IP:127.0.0.1,DNS:localhost", "127.0.0.1", "", ""},
        {"case2", "IP:::1", "::1", "", ""},
        {"case3", "DNS:localhost", "127.0.0.1", "IP address mismatch", ""},
        {"case4", "DNS:127.0.0.1", "127.0.0.1", "IP address mismatch", ""},
        {"case5", "IP:127.0.0.1", "localhost", "hostname mismatch", "localhost"},
        {"case6", "DNS:elsewhere.test", "localhost", "hostname mismatch", "localhost"},
        {"case7", "IP:127.0.0.1", "::1", "IP address mismatch", ""},
        {"localhost", "", "localhost", "hostname mismatch", "localhost"},
        {"127.0.0.1", "", "127.0.0.1", "IP address mismatch", ""},
        {"elsewhere.test", "DNS:localhost", "localhost", "", "localhost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("CN ") + c.cn + ", " + c.altNames + " for " + c.host);
        ServerCertificate cert;
        ASSERT_TRUE(ca.issue(c.cn, c.altNames, cert));
        LogCapture log;
        LoopbackServer peer;
        // The server has to be on ::1 for the one host that is an IPv6 literal; otherwise the
        // connect would fail before any certificate was judged.
        ASSERT_TRUE(peer.start([&](LoopbackPeer &p) { serverName = p.serverName(); }, cert.certFile,
                               cert.keyFile, std::string(c.host) == "::1" ? "::1" : "127.0.0.1"));
        // A marker that no row expects, so a name left from the row before cannot pass for this
        // one's. Setting it here is in time, as the handler runs only after the connect below.
        serverName = "none";
        SSLSocket socket;
        const bool accepted = std::string(c.reason).empty();
        EXPECT_EQ(socket.connect(c.host, peer.port()), accepted ? Socket::Success : Socket::ConnectError);
        EXPECT_EQ(socket.isValid(), accepted);
        // A failed handshake counts as finished too, so this wait serves both outcomes and must
        // come before serverName or the failure count is read.
        ASSERT_TRUE(peer.waitFinished(1));
        if (accepted) {
            EXPECT_EQ(serverName, c.sni);
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        } else {
            EXPECT_EQ(log.lines(), refusal(c.reason)) << log.dump();
            EXPECT_EQ(peer.handshakeFailures(), 1);
        }
    }
}

TEST_F(SSLSocketTest, RefusalsNameTheirReason) {
    TestCA other;
    ASSERT_TRUE(other.create(dir.path(), "other"));
    // All three name localhost, the host connected to, so each differs from an acceptable
    // certificate in one respect and the logged reason can only be that one.
    ServerCertificate expired, notYetValid, foreign;
    ASSERT_TRUE(ca.issue("expired", "DNS:localhost", expired, Testing::Validity::Expired));
    ASSERT_TRUE(ca.issue("early", "DNS:localhost", notYetValid, Testing::Validity::NotYetValid));
    ASSERT_TRUE(other.issue("foreign", "DNS:localhost", foreign));
    const struct {
        const char *name;
        const ServerCertificate &cert;
        std::string reason;
    } cases[] = {
        {"expired", expired, "certificate has expired"},
        {"not yet valid", notYetValid, "certificate is not yet valid"},
        {"signed by an untrusted CA", foreign, "unable to get local issuer certificate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        LoopbackServer peer;
        ASSERT_TRUE(peer.start([](LoopbackPeer &) {}, c.cert.certFile, c.cert.keyFile));
        SSLSocket socket;
        EXPECT_EQ(socket.connect("localhost", peer.port()), Socket::ConnectError);
        EXPECT_FALSE(socket.isValid());
        EXPECT_EQ(log.lines(), refusal(c.reason)) << log.dump();
        ASSERT_TRUE(peer.waitFinished(1));
        EXPECT_EQ(peer.handshakeFailures(), 1);
    }
}

TEST_F(SSLSocketTest, ReadTimeoutEndsAWaitForTLSData) {
    // The handler sends nothing and keeps the connection open until the client closes, so the read
    // below has only its timeout to end it.
    ASSERT_TRUE(tls.start([](LoopbackPeer &peer) { peer.readAll(); }, server.certFile, server.keyFile));
    SSLSocket socket;
    ASSERT_EQ(socket.connect("localhost", tls.port()), Socket::Success);
    ASSERT_EQ(socket.setReadTimeout(100), Socket::Success);
    char buf[8];
    EXPECT_EQ(socket.read(buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAGAIN);
    // A timeout is not a lost connection: the socket stays usable.
    EXPECT_TRUE(socket.isValid());
}

// As over TCP: the wait wakes for the wake-up and goes on through a signal until the data comes.
TEST_F(SSLSocketTest, AReadWaitingWithAWakeupWakesForItAndWaitsOn) {
    // Shared between the server's handler and the test: no data is sent until the callback below
    // sets it, so the read cannot finish before the wake-up was exercised.
    std::atomic<bool> released(false);
    ASSERT_TRUE(tls.start(
        [&](LoopbackPeer &peer) {
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            peer.write("data");
            peer.readAll();
        },
        server.certFile, server.keyFile));
    SSLSocket socket;
    ASSERT_EQ(socket.connect("localhost", tls.port()), Socket::Success);
    const Testing::WakeupRead read = Testing::readThroughWakeups(socket, [&] { released = true; });
    EXPECT_EQ(read.wakes, 1);
    EXPECT_EQ(read.data, "data");
}

TEST_F(SSLSocketTest, UntrustedCertificateIsRefused) {
    TestCA other;
    ASSERT_TRUE(other.create(dir.path(), "other"));
    // Replaces the CA from SetUp, leaving a certificate that is right in name and date but has no
    // trusted issuer.
    trust(other.certFile());
    ASSERT_TRUE(startEcho(server));
    LogCapture log;
    SSLSocket socket;
    EXPECT_EQ(socket.connect("127.0.0.1", tls.port()), Socket::ConnectError);
    EXPECT_FALSE(socket.isValid());
    EXPECT_EQ(log.lines(), refusal("unable to get local issuer certificate")) << log.dump();
    ASSERT_TRUE(tls.waitFinished(1));
    EXPECT_EQ(tls.handshakeFailures(), 1);

    // The refused socket holds no connection: reads and writes fail instead of touching TLS state.
    char buf[8];
    EXPECT_EQ(socket.read(buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(socket.write("x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SSLSocketTest, NeverConnectedSocketFailsReadsAndWrites) {
    SSLSocket socket;
    char buf[8];
    EXPECT_EQ(socket.read(buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(socket.send("x"), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SSLSocketTest, CleanCloseByThePeerReadsZeroWithEINVAL) {
    ASSERT_TRUE(tls.start(
        [](LoopbackPeer &peer) {
            peer.write("bye");
            // Ends the TLS session in order after the data, which is what the second read has to
            // report as zero.
            peer.closeTLS();
        },
        server.certFile, server.keyFile));
    SSLSocket socket;
    ASSERT_EQ(socket.connect("localhost", tls.port()), Socket::Success);
    char buf[16];
    ASSERT_EQ(socket.read(buf, sizeof(buf)), 3);
    // Cleared so that the EINVAL below must come from this read and not from an earlier call.
    errno = 0;
    EXPECT_EQ(socket.read(buf, sizeof(buf)), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SSLSocketTest, ReconnectStartsAFreshSession) {
    ASSERT_TRUE(startEcho(server));
    SSLSocket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", tls.port()), Socket::Success);
    EXPECT_EQ(exchange(socket, "one"), "one ok");
    // Connects again without a close, so connect itself has to drop the old session. The host
    // changes as well, so the certificate is matched against the new name.
    ASSERT_EQ(socket.connect("localhost", tls.port()), Socket::Success);
    // The second connection is still open and its echo loop running, so the one finished can only
    // be the first.
    ASSERT_TRUE(tls.waitFinished(1)) << "the first connection was left open";
    EXPECT_EQ(exchange(socket, "two"), "two ok");

    socket.shutdown();
    socket.close();
    EXPECT_FALSE(socket.isValid());
    ASSERT_EQ(socket.connect("localhost", tls.port()), Socket::Success);
    EXPECT_EQ(exchange(socket, "three"), "three ok");
}

TEST_F(SSLSocketTest, PlainServerFailsTheHandshake) {
    LoopbackServer plain;
    // Started without a certificate, so the client meets plain text where it expects the server's
    // handshake.
    ASSERT_TRUE(plain.start([](LoopbackPeer &peer) { peer.write("STATUS OK\n"); }));
    LogCapture log;
    SSLSocket socket;
    EXPECT_EQ(socket.connect("127.0.0.1", plain.port()), Socket::ConnectError);
    EXPECT_FALSE(socket.isValid());
    // One line, not the two of a refused certificate: no certificate arrived, so there is no
    // verification result to log.
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].level, LL_ERROR);
    // rfind from position 0 tests for a prefix; the error number after it is left open.
    EXPECT_EQ(log.lines()[0].text.rfind("Failed to connect with SSL, error ", 0), 0u);
}

// A server that takes the connection and reads the client's hello but never answers holds the
// connect no longer than its timeout.
TEST_F(SSLSocketTest, ASilentServerFailsTheHandshakeWithinTheConnectTimeout) {
    LoopbackServer silent;
    ASSERT_TRUE(silent.start([](LoopbackPeer &peer) { peer.readAll(); }));
    LogCapture log;
    SSLSocket socket;
    // The TCP connection itself succeeds, so the limit has to cover the handshake that follows.
    socket.setConnectTimeout(200);
    EXPECT_EQ(socket.connect("127.0.0.1", silent.port()), Socket::ConnectError);
    EXPECT_FALSE(socket.isValid());
    // at() throws on an empty log, so a missing line fails the test instead of reading past the
    // end.
    EXPECT_EQ(log.lines().at(0).text.rfind("Failed to connect with SSL, error ", 0), 0u) << log.dump();
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
