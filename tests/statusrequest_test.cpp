// SIGUSR1 as a status request: noted once however often it comes, the wake-up descriptor readable
// exactly while a request waits, and nothing else disturbed: no blocked write fails, no sleep is cut.
#include "app/status/statusrequest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "client/sleep.h"

namespace Orvik {
namespace VARN {
namespace {

bool readable(int fd) {
    pollfd wait = {fd, POLLIN, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN) != 0;
}

class StatusRequest : public ::testing::Test {
protected:
    void SetUp() override {
        installStatusRequest();
        while (takeStatusRequest()) {
        }
    }
};

TEST_F(StatusRequest, ManySignalsMakeOneRequestAndTheDescriptorFollowsIt) {
    const int fd = statusRequestDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    EXPECT_FALSE(takeStatusRequest());
    for (int i = 0; i < 3; ++i) raise(SIGUSR1);
    EXPECT_TRUE(readable(fd));
    EXPECT_TRUE(takeStatusRequest());
    EXPECT_FALSE(readable(fd));
    EXPECT_FALSE(takeStatusRequest());
    installStatusRequest();  // a second installation changes nothing
    EXPECT_EQ(statusRequestDescriptor(), fd);
    raise(SIGUSR1);
    EXPECT_TRUE(takeStatusRequest());
}

void fill(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (write(fd, block, sizeof(block)) > 0) {
    }
    fcntl(fd, F_SETFL, 0);
}

// The signal comes while the test's own thread is blocked in a call that SA_RESTART restarts, or in
// a sleep, which nothing restarts: neither may end early or fail for it.
TEST_F(StatusRequest, ABlockedWriteAndASleepGoOnThroughTheSignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fill(fds[1]);
    const pthread_t self = pthread_self();
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(self, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char sink[65536];
        while (read(fds[0], sink, sizeof(sink)) > 0) {
        }
    });
    char block[4096] = {};
    const ssize_t written = write(fds[1], block, sizeof(block));
    const int error = errno;
    close(fds[1]);
    helper.join();
    close(fds[0]);
    EXPECT_EQ(written, ssize_t(sizeof(block))) << strerror(error);
    EXPECT_TRUE(takeStatusRequest());

    std::thread signaller([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(self, SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    sleepMicroseconds(200000);
    const double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    signaller.join();
    EXPECT_GE(slept, 0.2);
    EXPECT_TRUE(takeStatusRequest());
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
