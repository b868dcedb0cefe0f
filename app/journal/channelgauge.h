// How far the plugin channel's reader is behind: the bytes written to the channel so far, and those
// of them still waiting unread in its pipe, which the journal must not count as delivered.
#pragma once

#include <cstdint>

namespace Orvik {
namespace VARN {

class ChannelGauge {
public:
    virtual ~ChannelGauge() = default;
    /// Bytes written to the channel since the process started.
    virtual uint64_t written() const = 0;
    /// Of those, the bytes that the reader has not taken yet; where the channel cannot tell, as many
    /// as it can hold. Still told after the reader went away.
    virtual uint64_t unread() const = 0;
    /// The most bytes that can wait unread, now or after the reader has enlarged its channel as far
    /// as it may without privileges; 0 when the channel holds none back (a file, a device).
    virtual uint64_t capacity() const = 0;
};

/// The gauge of an open descriptor: a pipe tells its unread bytes (FIONREAD) and its size
/// (F_GETPIPE_SZ), which its reader may raise to /proc/sys/fs/pipe-max-size at any time, a socket the bytes
/// it has not sent or its peer not read (SIOCOUTQ) and its send buffer; whatever a file or device took counts
/// as delivered.
class DescriptorGauge : public ChannelGauge {
public:
    /// Bytes written to the descriptor so far, counted by its writers.
    typedef uint64_t (*Counter)();

    /// Looks at what `fd` is now and keeps a duplicate of it, so that the channel is still gauged
    /// after another descriptor took its number (a stopped channel); a descriptor that is not open
    /// holds nothing back.
    DescriptorGauge(int fd, Counter counter);
    /// Closes the duplicate.
    ~DescriptorGauge() override;
    DescriptorGauge(const DescriptorGauge &) = delete;
    DescriptorGauge &operator=(const DescriptorGauge &) = delete;

    uint64_t written() const override { return counter(); }
    uint64_t unread() const override;
    uint64_t capacity() const override;

private:
    enum class Kind { Delivered, Pipe, Socket };

    /// The duplicate; -1 when there is none.
    int fd;
    Counter counter;
    Kind kind;
    /// For a pipe, the largest its reader may make it without privileges (pipe-max-size).
    uint64_t pipeLimit = 0;
};

}  // namespace VARN
}  // namespace Orvik
