// Test fixture that places a pipe on the plugin channel descriptor 63 and collects what the writers
// put there, as bytes or decoded with the channel decoder.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "seedlink/channeldecoder.h"

namespace Orvik {
namespace VARN {
namespace Testing {

/// While alive, descriptor 63 is the write end of a pipe that a thread drains, so writes never block.
/// The destructor leaves descriptor 63 closed.
class ChannelPipe {
public:
    /// Selects the constructor for a channel that a child process writes.
    struct ForChild {};

    ChannelPipe();
    /// The pipe's write end is writeEnd() instead of descriptor 63, to become a child's descriptor
    /// 63; no child inherits any end of it otherwise.
    explicit ChannelPipe(ForChild);
    ~ChannelPipe();
    ChannelPipe(const ChannelPipe &) = delete;
    ChannelPipe &operator=(const ChannelPipe &) = delete;

    /// The descriptor the writers write to; closed by bytes().
    int writeEnd() const { return writeFd; }
    /// Closes the write end and returns every byte written to it once every writer has closed it too;
    /// later calls return the same bytes.
    const std::string &bytes();
    /// bytes() decoded packet by packet; a decoding error fails the calling test with its message.
    std::vector<ChannelPacket> packets();

private:
    void finish();

    int readEnd;
    int writeFd;
    std::thread drain;
    std::string received;
    bool finished;
};

/// Decodes `bytes` with the channel decoder. Returns the status that ended the decoding (End when all
/// bytes were whole packets), `error` its message and `packets` everything before it.
DecodeStatus decodeBytes(const std::string &bytes, std::vector<ChannelPacket> &packets,
                         std::string *error = nullptr);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
