// The plugin channel pipe fixture and the decoding of collected bytes.
#include "tests/support/channelpipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// Runs on the drain thread until end of file, which a pipe reports only once every copy of its
// write end is closed. An interrupted read is retried; any other error ends the loop like end of
// file.
void readAll(int fd, std::string &into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        into.append(buffer, size_t(n));
    }
}

}  // namespace

ChannelPipe::ChannelPipe() : readEnd(-1), writeFd(PluginChannelFd), finished(false) {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], PluginChannelFd) < 0) {
        ADD_FAILURE() << "cannot place a pipe on descriptor " << PluginChannelFd;
        finished = true;
        return;
    }
    // The spare write end must go, or the reader would never see end of file. If pipe() itself
    // handed out the channel number, dup2 left it as it was, and closing it here would close the
    // channel.
    if (fds[1] != PluginChannelFd) close(fds[1]);
    readEnd = fds[0];
    // From here the thread owns received; other code may read it only after finish() has joined
    // the thread.
    drain = std::thread(readAll, readEnd, std::ref(received));
}

ChannelPipe::ChannelPipe(ForChild) : readEnd(-1), writeFd(-1), finished(false) {
    int fds[2];
    // Close-on-exec keeps both ends out of children; a descriptor made with dup2 does not inherit
    // that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe for a child's plugin channel";
        finished = true;
        return;
    }
    readEnd = fds[0];
    writeFd = fds[1];
    drain = std::thread(readAll, readEnd, std::ref(received));
}

ChannelPipe::~ChannelPipe() { finish(); }

void ChannelPipe::finish() {
    if (finished) return;
    finished = true;
    // The write end closes before the join, since the thread waits for end of file, and the read
    // end closes last, when nothing reads it.
    close(writeFd);
    drain.join();
    close(readEnd);
}

const std::string &ChannelPipe::bytes() {
    finish();
    return received;
}

std::vector<ChannelPacket> ChannelPipe::packets() {
    std::vector<ChannelPacket> decoded;
    std::string error;
    if (decodeBytes(bytes(), decoded, &error) != DecodeStatus::End) ADD_FAILURE() << error;
    return decoded;
}

DecodeStatus decodeBytes(const std::string &bytes, std::vector<ChannelPacket> &packets, std::string *error) {
    // A memory file stands in for the pipe: no writer thread, and no broken pipe when decoding stops early.
    int fd = memfd_create("channel", MFD_CLOEXEC);
    // A short write counts as failure too. The offset must return to 0, because the decoder reads
    // from the descriptor's current position.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0) close(fd);
        if (error) *error = "cannot hold the bytes in a memory file";
        return DecodeStatus::ReadFailed;
    }
    ChannelDecoder decoder(fd);
    DecodeStatus status;
    ChannelPacket packet;
    while ((status = decoder.next(packet)) == DecodeStatus::Packet) packets.push_back(packet);
    close(fd);
    if (error) *error = decoder.error();
    return status;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
