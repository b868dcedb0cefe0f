// The channel gauge asks the kernel what the reader has not taken: a pipe's unread bytes, also once
// the reader has gone, and its size; a file or device holds nothing back.
#include "app/journal/channelgauge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

uint64_t noBytes() { return 0; }

bool writeBytes(int fd, size_t count) {
    const std::vector<char> bytes(count, 'x');
    return write(fd, bytes.data(), count) == ssize_t(count);
}

/// The largest pipe that a reader without privileges may ask for.
uint64_t pipeMaxSize() {
    const std::string setting = Testing::readFile("/proc/sys/fs/pipe-max-size");
    return std::stoull(setting);
}

TEST(ChannelGauge, APipeTellsItsUnreadBytesAlsoAfterTheReaderLeft) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 131072), 0);
    const DescriptorGauge gauge(ends[1], noBytes);
    // Its reader may make it as large as that at any moment.
    EXPECT_EQ(gauge.capacity(), std::max<uint64_t>(131072, pipeMaxSize()));
    EXPECT_EQ(gauge.unread(), 0u);
    ASSERT_TRUE(writeBytes(ends[1], 572 * 3));
    EXPECT_EQ(gauge.unread(), 572u * 3);
    char buffer[600];
    ASSERT_EQ(read(ends[0], buffer, 572), 572);
    EXPECT_EQ(gauge.unread(), 572u * 2);
    close(ends[0]);
    EXPECT_EQ(gauge.unread(), 572u * 2) << "what the reader left in the pipe is not delivered";
    // A stopped channel: another descriptor takes the number; the gauge still sees the channel.
    const int other = open("/dev/null", O_WRONLY);
    ASSERT_EQ(dup2(other, ends[1]), ends[1]);
    close(other);
    EXPECT_EQ(gauge.unread(), 572u * 2);
    EXPECT_EQ(gauge.capacity(), std::max<uint64_t>(131072, pipeMaxSize()));
    close(ends[1]);
}

// A privileged reader may go past pipe-max-size: the pipe's own size then counts.
TEST(ChannelGauge, APipeLargerThanTheLimitCountsWithItsOwnSize) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const DescriptorGauge gauge(ends[1], noBytes);
    const uint64_t larger = 2 * pipeMaxSize();
    if (fcntl(ends[0], F_SETPIPE_SZ, int(larger)) < 0) {
        close(ends[0]);
        close(ends[1]);
        GTEST_SKIP() << "only a privileged process enlarges a pipe past pipe-max-size";
    }
    EXPECT_EQ(gauge.capacity(), larger);
    close(ends[0]);
    close(ends[1]);
}

TEST(ChannelGauge, ASocketCountsWhatItsPeerHasNotRead) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const DescriptorGauge gauge(ends[0], noBytes);
    EXPECT_EQ(gauge.unread(), 0u);
    ASSERT_TRUE(writeBytes(ends[0], 572));
    EXPECT_GE(gauge.unread(), 572u);
    EXPECT_GE(gauge.capacity(), gauge.unread());
    char buffer[600];
    ASSERT_EQ(read(ends[1], buffer, sizeof(buffer)), 572);
    EXPECT_EQ(gauge.unread(), 0u);
    close(ends[0]);
    close(ends[1]);
}

TEST(ChannelGauge, FilesDevicesAndClosedDescriptorsHoldNothingBack) {
    Testing::TempDir dir;
    const int file = open(dir.file("channel").c_str(), O_WRONLY | O_CREAT, 0600);
    const int device = open("/dev/null", O_WRONLY);
    ASSERT_GE(file, 0);
    ASSERT_GE(device, 0);
    ASSERT_TRUE(writeBytes(file, 572));
    for (int fd : {file, device}) {
        const DescriptorGauge gauge(fd, noBytes);
        EXPECT_EQ(gauge.unread(), 0u);
        EXPECT_EQ(gauge.capacity(), 0u);
        close(fd);
    }
    const DescriptorGauge closed(file, noBytes);
    EXPECT_EQ(closed.unread(), 0u);
    EXPECT_EQ(closed.capacity(), 0u);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
