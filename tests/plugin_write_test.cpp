// The writers' system calls, scripted: this executable defines write and poll itself, so the plugin
// channel's calls land here, where each write can be cut short or failed before the bytes go to the
// real pipe, and each wait for room ends as the test says, at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "seedlink/plugin.h"
#include "tests/support/channelpipe.h"

namespace {

/// A call that stops the channel first, as a signal handler would, and then makes the real call.
constexpr long StopFirst = -2;

struct Step {
    long limit;  ///< bytes this call may write; -1: fail with `error`, 0: return 0; or StopFirst
    int error = 0;
};

std::deque<Step> script;        // consumed one step per call; empty: calls pass through whole
std::vector<size_t> callBytes;  // bytes offered by every call on the plugin channel

ssize_t realWrite(int fd, const void *data, size_t size) { return syscall(SYS_write, fd, data, size); }

/// How one poll that waits for room on the plugin channel ends.
enum class Ready {
    Room,                ///< the channel takes bytes
    Wakeup,              ///< the wake-up descriptor is readable
    WakeupGone,          ///< the wake-up descriptor was closed under the wait
    Interrupted,         ///< a signal whose handler changed nothing
    StoppedInterrupted,  ///< a signal whose handler stopped the channel
    Failed,              ///< poll itself fails, with ENOMEM
};

std::deque<Ready> polls;                    // consumed one per wait; empty: Room
std::vector<std::vector<pollfd>> pollSets;  // what every wait on the plugin channel asked for

}  // namespace

extern "C" int poll(pollfd *fds, nfds_t count, int timeout) {
    pollfd *channel = nullptr, *other = nullptr;
    for (nfds_t i = 0; i < count; ++i)
        (fds[i].fd == Orvik::VARN::PluginChannelFd ? channel : other) = &fds[i];
    if (!channel) {
        timespec limit = {timeout / 1000, (timeout % 1000) * 1000000L};
        return ppoll(fds, count, timeout < 0 ? nullptr : &limit, nullptr);
    }
    pollSets.emplace_back(fds, fds + count);
    const Ready ready = polls.empty() ? Ready::Room : polls.front();
    if (!polls.empty()) polls.pop_front();
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
    switch (ready) {
        case Ready::Room:
            channel->revents = POLLOUT;
            return 1;
        case Ready::Wakeup:
        case Ready::WakeupGone:
            if (!other || other->fd < 0) {
                ADD_FAILURE() << "the wait does not watch the wake-up descriptor";
                return -1;
            }
            other->revents = ready == Ready::Wakeup ? POLLIN : POLLNVAL;
            return 1;
        case Ready::StoppedInterrupted:
            Orvik::VARN::stop_plugin_channel();
            errno = EINTR;
            return -1;
        case Ready::Interrupted:
            errno = EINTR;
            return -1;
        case Ready::Failed:
            errno = ENOMEM;
            return -1;
    }
    return -1;
}

extern "C" ssize_t write(int fd, const void *data, size_t size) {
    if (fd != Orvik::VARN::PluginChannelFd) return realWrite(fd, data, size);
    callBytes.push_back(size);
    if (script.empty()) return realWrite(fd, data, size);
    Step step = script.front();
    script.pop_front();
    if (step.limit == StopFirst) {
        Orvik::VARN::stop_plugin_channel();
        return realWrite(fd, data, size);
    }
    if (step.limit < 0) {
        errno = step.error;
        return -1;
    }
    if (step.limit == 0) return 0;
    // Write only the first `limit` bytes, as a short write would.
    return realWrite(fd, data, size < size_t(step.limit) ? size : size_t(step.limit));
}

namespace Orvik {
namespace VARN {
namespace {

using Testing::ChannelPipe;

const PluginTime T1 = {2024, 1, 0, 0, 0, 500000};

class ScriptedWrites : public ::testing::Test {
protected:
    void SetUp() override {
        script.clear();
        callBytes.clear();
        polls.clear();
        pollSets.clear();
    }
    void TearDown() override {
        script.clear();
        polls.clear();
        set_plugin_wakeup(-1, nullptr, nullptr);
    }
};

/// What the wake-up saw each time it was called: the channel's bytes written so far.
struct Wakeups {
    std::vector<uint64_t> writtenAt;
};

void noteWakeup(void *context) {
    static_cast<Wakeups *>(context)->writtenAt.push_back(plugin_bytes_written());
}

std::vector<int32_t> samples(int count) {
    std::vector<int32_t> values(size_t(count), 0);
    for (int i = 0; i < count; ++i) values[size_t(i)] = i - 1000000;
    return values;
}

TEST_F(ScriptedWrites, EveryPacketIsOneCallOfHeaderAndPayload) {
    const std::vector<int32_t> values = samples(2500);
    const std::string record(512, 'r');
    ChannelPipe pipe;
    ASSERT_EQ(send_raw3("STA", "BHZ", &T1, 0, 0, values.data(), 2500), 10000);
    ASSERT_EQ(send_mseed("STA", record.data(), 512), 512);
    ASSERT_EQ(send_log3("STA", &T1, "hello"), 7);
    ASSERT_EQ(send_flush3("STA", "BHZ"), 0);
    ASSERT_EQ(send_raw3("STA", "BHZ", nullptr, 0, 0, nullptr, 5), 0);
    EXPECT_EQ(callBytes, (std::vector<size_t>{4060, 4060, 2060, 572, 67, 60, 60}));
    EXPECT_EQ(pipe.packets().size(), 7u);
}

TEST_F(ScriptedWrites, ShortWritesContinueWithTheRemainingBytes) {
    const std::vector<int32_t> values = samples(1500);
    ChannelPipe whole;
    ASSERT_EQ(send_raw3("STA", "BHZ", &T1, 9, 8, values.data(), 1500), 6000);
    const std::string expected = whole.bytes();

    // Cuts inside the header, at its end, inside the payload and on the second packet's first byte.
    const std::vector<long> limits = {10, 50, 3, 4000, 1, 7, 1993, 60};
    for (long limit : limits) script.push_back({limit});
    callBytes.clear();
    ChannelPipe cut;
    EXPECT_EQ(send_raw3("STA", "BHZ", &T1, 9, 8, values.data(), 1500), 6000);
    EXPECT_EQ(cut.bytes(), expected);
    EXPECT_TRUE(script.empty());
    // Each continuation offers exactly what is left of the packet.
    EXPECT_EQ(callBytes, (std::vector<size_t>{4060, 4050, 4000, 3997, 2060, 2059, 2052, 59}));
}

TEST_F(ScriptedWrites, ZeroOrLessEndsTheOperationAtOnce) {
    const std::vector<int32_t> values = samples(2000);
    const std::string record(512, 'r');
    const struct {
        const char *what;
        std::vector<Step> steps;
        int result;
        int error;
        size_t bytesWritten;
    } cases[] = {
        {"zero at once", {{0}}, 0, 0, 0},
        {"zero after a short write", {{100}, {0}}, 0, 0, 100},
        {"interrupted call is not repeated", {{-1, EINTR}}, -1, EINTR, 0},
        {"broken pipe after the first packet", {{4060}, {-1, EPIPE}}, -1, EPIPE, 4060},
        {"broken pipe inside the second packet", {{4060}, {30}, {-1, EPIPE}}, -1, EPIPE, 4090},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script.assign(c.steps.begin(), c.steps.end());
        callBytes.clear();
        ChannelPipe pipe;
        errno = 0;
        EXPECT_EQ(send_raw3("STA", "BHZ", &T1, 0, 0, values.data(), 2000), c.result);
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(callBytes.size(), c.steps.size());
        EXPECT_EQ(pipe.bytes().size(), c.bytesWritten);
    }
    // The other writers pass the same results on.
    ChannelPipe pipe;
    script.assign({{-1, EINTR}});
    EXPECT_EQ(send_mseed("STA", record.data(), 512), -1);
    script.assign({{0}});
    EXPECT_EQ(send_log3("STA", &T1, "x"), 0);
    script.assign({{20}, {-1, EIO}});
    EXPECT_EQ(send_flush3("STA", "BHZ"), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(ScriptedWrites, AStopFailsTheCurrentAndEveryLaterCallWithCanceled) {
    const struct {
        const char *what;
        std::vector<Step> steps;
        size_t bytesWritten;  ///< whole packets and the part of the one cut off
    } cases[] = {
        {"before the first packet", {{StopFirst}}, 0},
        {"after the first packet", {{4060}, {StopFirst}}, 4060},
        {"inside the second packet", {{4060}, {30}, {StopFirst}}, 4090},
    };
    const std::vector<int32_t> values = samples(2500);
    const std::string record(512, 'r');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            ChannelPipe pipe;
            script.assign(c.steps.begin(), c.steps.end());
            errno = 0;
            EXPECT_EQ(send_raw3("STA", "BHZ", &T1, 0, 0, values.data(), 2500), -1);
            EXPECT_EQ(errno, ECANCELED);
            EXPECT_TRUE(script.empty());
            // Every later call, whatever it writes, fails the same way and writes nothing.
            EXPECT_EQ(send_mseed("STA", record.data(), 512), -1);
            EXPECT_EQ(errno, ECANCELED);
            EXPECT_EQ(send_log3("STA", &T1, "x"), -1);
            EXPECT_EQ(send_flush3("STA", "BHZ"), -1);
            EXPECT_EQ(send_raw_depoch("STA", "BHZ", 0, -1, values.data(), 10, 1704067200.5), -1);
            EXPECT_EQ(errno, ECANCELED);
            // The number stays taken by a descriptor that cannot be written.
            const int flags = fcntl(PluginChannelFd, F_GETFL);
            EXPECT_NE(flags, -1);
            EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
            EXPECT_EQ(pipe.bytes().size(), c.bytesWritten);
        }
        // A channel put on the descriptor after the stop is not stopped, and its failures are its own.
        ChannelPipe next;
        EXPECT_EQ(send_mseed("STA", record.data(), 512), 512);
        script.assign({{-1, EPIPE}});
        EXPECT_EQ(send_flush3("STA", "BHZ"), -1);
        EXPECT_EQ(errno, EPIPE);
        EXPECT_EQ(next.packets().size(), 1u);
    }
}

// A channel that cannot take the bytes now (the description does not block) is waited for in poll,
// together with the wake-up, which is answered as often as it comes; the write then goes on with the
// bytes it still has, so that the packet arrives once and whole.
TEST_F(ScriptedWrites, AWriteThatWouldWaitWaitsInPollAndGoesOnWithTheSameBytes) {
    const std::vector<int32_t> values = samples(1000);
    const std::string record(512, 'r');
    const auto sendRecord = [&] { return send_mseed("STA", record.data(), 512) == 512; };
    const auto sendSamples = [&] { return send_raw3("STA", "BHZ", &T1, 0, 0, values.data(), 1000) == 4000; };
    const Step full = {-1, EAGAIN};
    const struct {
        const char *what;
        std::function<bool()> send;
        bool wakeup;
        std::vector<Step> steps;
        std::vector<Ready> waits;
        std::vector<size_t> calls;      ///< bytes offered by each write
        std::vector<uint64_t> wokenAt;  ///< the bytes written at each wake-up, from the call's start
    } cases[] = {
        {"full at once, two wake-ups",
         sendRecord,
         true,
         {full},
         {Ready::Wakeup, Ready::Wakeup, Ready::Room},
         {572, 572},
         {0, 0}},
        {"a part, then full",
         sendSamples,
         true,
         {{100}, full},
         {Ready::Wakeup, Ready::Room},
         {4060, 3960, 3960},
         {100}},
        {"full twice around a signal",
         sendRecord,
         true,
         {full, full},
         {Ready::Interrupted, Ready::Room},
         {572, 572, 572},
         {}},
        {"the wake-up descriptor closed",
         sendRecord,
         true,
         {full},
         {Ready::WakeupGone, Ready::Room},
         {572, 572},
         {}},
        {"without a wake-up",
         sendSamples,
         false,
         {full, full},
         {Ready::Room, Ready::Room},
         {4060, 4060, 4060},
         {}},
    };
    const int wakeFd = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(wakeFd, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ChannelPipe whole;
        ASSERT_TRUE(c.send());
        const std::string expected = whole.bytes();

        ChannelPipe pipe;
        Wakeups woken;
        set_plugin_wakeup(c.wakeup ? wakeFd : -1, c.wakeup ? noteWakeup : nullptr, &woken);
        script.assign(c.steps.begin(), c.steps.end());
        polls.assign(c.waits.begin(), c.waits.end());
        callBytes.clear();
        pollSets.clear();
        const uint64_t before = plugin_bytes_written();
        EXPECT_TRUE(c.send());
        EXPECT_EQ(callBytes, c.calls);
        EXPECT_TRUE(polls.empty());
        for (uint64_t &at : woken.writtenAt) at -= before;
        EXPECT_EQ(woken.writtenAt, c.wokenAt);
        EXPECT_EQ(plugin_bytes_written() - before, expected.size());
        EXPECT_EQ(pipe.bytes(), expected);
        // Every wait asks the channel for room and the wake-up, while it is there, for reading.
        ASSERT_EQ(pollSets.size(), c.waits.size());
        for (size_t i = 0; i < pollSets.size(); ++i) {
            ASSERT_EQ(pollSets[i].size(), 2u);
            EXPECT_EQ(pollSets[i][0].fd, PluginChannelFd);
            EXPECT_EQ(pollSets[i][0].events, POLLOUT);
            const bool watched = c.wakeup && !(i > 0 && c.waits[i - 1] == Ready::WakeupGone);
            EXPECT_EQ(pollSets[i][1].fd, watched ? wakeFd : -1) << "wait " << i;
            EXPECT_EQ(pollSets[i][1].events, POLLIN);
        }
        set_plugin_wakeup(-1, nullptr, nullptr);
    }
    close(wakeFd);
}

// A stop while the write waits (SIGTERM: its handler stops the channel, and poll returns for the
// signal) fails the operation as a stop always does, and so does a poll that fails itself.
TEST_F(ScriptedWrites, AStopOrAFailedPollWhileWaitingEndsTheOperation) {
    const std::string record(512, 'r');
    const struct {
        const char *what;
        Ready wait;
        int error;
        std::vector<size_t> calls;
    } cases[] = {
        {"stopped", Ready::StoppedInterrupted, ECANCELED, {572, 572}},
        {"poll failed", Ready::Failed, ENOMEM, {572}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ChannelPipe pipe;
        Wakeups woken;
        const int wakeFd = eventfd(0, EFD_CLOEXEC);
        set_plugin_wakeup(wakeFd, noteWakeup, &woken);
        script.assign({{-1, EAGAIN}});
        polls.assign({c.wait});
        callBytes.clear();
        errno = 0;
        EXPECT_EQ(send_mseed("STA", record.data(), 512), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(callBytes, c.calls);
        EXPECT_TRUE(woken.writtenAt.empty());
        EXPECT_EQ(pipe.bytes(), "");
        set_plugin_wakeup(-1, nullptr, nullptr);
        close(wakeFd);
    }
}

// The handler of the signal that arrives while a write blocks on a full channel either stops the channel
// or does nothing else; SA_RESTART restarts the write in both cases.
struct BlockedWrite {
    int result = 0;
    int error = 0;
    size_t packetBytes = 0;  ///< of the packet, found in the channel behind the bytes that filled it
};

void stopInHandler(int) { stop_plugin_channel(); }
void onlyNote(int) {}

BlockedWrite writeOnAFullChannel(void (*handler)(int)) {
    BlockedWrite outcome;
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], PluginChannelFd) < 0) {
        ADD_FAILURE() << "no pipe on the channel";
        return outcome;
    }
    close(fds[1]);
    fcntl(PluginChannelFd, F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'f');
    size_t filled = 0;
    for (ssize_t n; (n = realWrite(PluginChannelFd, block.data(), block.size())) > 0;) filled += size_t(n);
    fcntl(PluginChannelFd, F_SETFL, 0);

    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, nullptr);

    const pthread_t writer = pthread_self();
    std::atomic<bool> returned(false);
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(writer, SIGUSR2);
        // The write that is let finish is restarted first. After a stop the write returns; a stop that
        // failed shows as a write that went out whole once this starts reading, two seconds later.
        const int waitMs = handler == stopInHandler ? 2000 : 100;
        for (int waited = 0; !returned && waited < waitMs; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size_t total = 0;
        char buffer[65536];
        for (ssize_t n; total < filled + 572 && (n = read(fds[0], buffer, sizeof(buffer))) > 0;)
            total += size_t(n);
        outcome.packetBytes = total - filled;
    });
    const std::string record(512, 'r');
    outcome.result = send_mseed("STA", record.data(), 512);
    outcome.error = errno;
    returned = true;
    reader.join();
    close(PluginChannelFd);
    close(fds[0]);
    signal(SIGUSR2, SIG_DFL);
    return outcome;
}

TEST(BlockedWrite, ASignalThatStopsTheChannelEndsTheWriteAndOneThatDoesNotLetsItFinish) {
    const BlockedWrite stopped = writeOnAFullChannel(stopInHandler);
    EXPECT_EQ(stopped.result, -1);
    EXPECT_EQ(stopped.error, ECANCELED);
    EXPECT_EQ(stopped.packetBytes, 0u);
    const BlockedWrite noted = writeOnAFullChannel(onlyNote);
    EXPECT_EQ(noted.result, 512);
    EXPECT_EQ(noted.packetBytes, 572u);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
