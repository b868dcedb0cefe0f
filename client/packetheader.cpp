/*
 * Converts a packet header between its fields and its wire bytes.
 */
#include "client/packetheader.h"

#include "client/byteorder.h"

namespace Orvik {
namespace VARN {

PacketHeader PacketHeader::decode(const unsigned char *bytes) {
    PacketHeader header;
    header.requestID = loadLE16(bytes);
    // Bytes FF FF FF FF become -1: the cast keeps the sign.
    header.payloadSize = int32_t(loadLE32(bytes + 2));
    return header;
}

void PacketHeader::encode(unsigned char *bytes) const {
    storeLE16(requestID, bytes);
    storeLE32(uint32_t(payloadSize), bytes + 2);
}

}  // namespace VARN
}  // namespace Orvik
