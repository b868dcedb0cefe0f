// End to end: peers that stop talking without closing. A server that accepts and never answers the
// request block is given up after a minute of silence and connected again; every connection to the
// server probes an idle peer (TCP keepalive), so that one that vanished ends in a lost connection.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "tests/support/loopbackserver.h"
#include "tests/support/pluginprocess.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::TempDir;

const char *const GivenUp = "Unable to finish handshake, closing connection and connect again";

// The silence is a real minute: the plugin's own bound, which no option shortens.
TEST(DeadPeer, AServerThatNeverAnswersIsGivenUpAfterAMinuteAndConnectedAgain) {
    std::atomic<int> connections{0};
    Testing::LoopbackServer server;
    ASSERT_TRUE(server.start([&connections](Testing::LoopbackPeer &peer) {
        ++connections;
        // Takes the request block and answers nothing, holding the connection open.
        peer.readAll();
    }));
    TempDir dir;
    Testing::PluginProcess plugin;
    ASSERT_TRUE(plugin.start(
        {"-I", "127.0.0.1:" + std::to_string(server.port()), "-A", "NN.STA..BHZ", "-j", dir.file("journal")},
        dir.path()));
    ASSERT_TRUE(Testing::eventually([&] { return connections == 1; }));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(Testing::eventually([&] { return connections == 2; }, 80000))
        << "no second connection: " << plugin.process.errors();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    // 60 s of silence, then the 5-second wait before the next connection.
    EXPECT_GE(seconds, 64.0);
    EXPECT_LT(seconds, 75.0);
    EXPECT_TRUE(Testing::hasLine(plugin.process.errors(), GivenUp)) << plugin.process.errors();

    ASSERT_TRUE(plugin.process.signal(SIGTERM));
    EXPECT_NE(plugin.process.wait(Testing::ExitTimeoutMs), -1) << "the plugin did not end on SIGTERM";
    server.stop();
}

bool refused(int error) { return error == EPERM || error == ENOSYS; }

// Through syscall: this C library declares the wrappers without C linkage.
int pidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdGetfd(int process, int fd) { return int(syscall(SYS_pidfd_getfd, process, fd, 0)); }

/// A duplicate of the plugin's connection to the TCP port `port`; -1 when it has none, and then
/// `denied` tells whether the kernel did not let the test look.
int duplicateConnection(pid_t pid, unsigned port, bool &denied) {
    denied = false;
    const int process = pidfdOpen(pid);
    if (process < 0) {
        denied = refused(errno);
        return -1;
    }
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    int found = -1;
    DIR *entries = opendir(folder.c_str());
    for (dirent *entry; entries && found < 0 && (entry = readdir(entries));) {
        if (entry->d_name[0] == '.') continue;
        const int fd = pidfdGetfd(process, std::atoi(entry->d_name));
        if (fd < 0) {
            denied = denied || refused(errno);
            continue;
        }
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        int type = 0;
        socklen_t typeLength = sizeof(type);
        const bool stream =
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
        if (stream && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port) == port) {
            found = fd;
        } else {
            close(fd);
        }
    }
    if (entries) closedir(entries);
    close(process);
    return found;
}

int socketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

TEST(DeadPeer, TheConnectionProbesAnIdlePeer) {
    TempDir dir;
    Testing::SimServer server;
    // A stream slow enough to leave the connection idle between records.
    ASSERT_TRUE(server.start({"--stream", "NN.STA..BHZ:1/60:RAW/INT32/1"}, dir.path()));
    Testing::PluginProcess plugin;
    ASSERT_TRUE(
        plugin.start({"-I", server.address(), "-A", "NN.STA..BHZ", "-j", dir.file("journal")}, dir.path()));
    int connection = -1;
    bool denied = false;
    Testing::eventually([&] {
        return (connection = duplicateConnection(plugin.process.id(), server.port(), denied)) >= 0 || denied;
    });
    if (denied) GTEST_SKIP() << "this kernel does not let a test look at another process's descriptors";
    ASSERT_GE(connection, 0) << "no connection to the server found";
    EXPECT_EQ(socketOption(connection, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(socketOption(connection, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(socketOption(connection, IPPROTO_TCP, TCP_KEEPINTVL), 30);
    EXPECT_EQ(socketOption(connection, IPPROTO_TCP, TCP_KEEPCNT), 4);
    close(connection);

    ASSERT_TRUE(plugin.process.signal(SIGTERM));
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0) << plugin.process.errors();
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
