// The writers' system calls, scripted: this executable defines write itself, so the plugin channel's
// calls land here, where each one can be cut short or failed before the bytes go to the real pipe.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "seedlink/plugin.h"
#include "tests/support/channelpipe.h"

namespace {

struct Step {
    long limit;  ///< bytes this call may write; -1: fail with `error`, 0: return 0
    int error = 0;
};

std::deque<Step> script;        // consumed one step per call; empty: calls pass through whole
std::vector<size_t> callBytes;  // bytes offered by every call on the plugin channel

ssize_t realWrite(int fd, const void *data, size_t size) { return syscall(SYS_write, fd, data, size); }

}  // namespace

extern "C" ssize_t write(int fd, const void *data, size_t size) {
    if (fd != Orvik::VARN::PluginChannelFd) return realWrite(fd, data, size);
    callBytes.push_back(size);
    if (script.empty()) return realWrite(fd, data, size);
    Step step = script.front();
    script.pop_front();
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
    }
    void TearDown() override { script.clear(); }
};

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

}  // namespace
}  // namespace VARN
}  // namespace Orvik
