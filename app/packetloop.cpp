// The packet loop: one session after the other, and in each the server's packets read, framed and
// handed to the session table or, decoded, to the forwarding.
#include <cstdio>

#include "app/app.h"
#include "app/logwriters.h"
#include "client/log.h"

namespace Orvik {
namespace VARN {

namespace {

// A RAW payload starts with the first sample's time: int64 seconds and int32 microseconds.
constexpr int RawTimeSize = 12;

int64_t littleEndian(const unsigned char *bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    // Sign-extend the narrower fields.
    const int unused = 64 - 8 * count;
    return int64_t(value << unused) >> unused;
}

// The most bytes of a record's buffer that are kept for the next record; a larger one is let go.
constexpr size_t MaxKeptRecordBytes = 65536;

// Lends a record, for the one packet it lives, the byte buffer of the records before it, so that
// reading records of the usual sizes allocates nothing. Reading a record fills the buffer afresh.
class LentBuffer {
public:
    LentBuffer(DataRecord &record, DataRecord::Buffer &spare) : record(record), spare(spare) {
        record.data().swap(spare);
    }
    ~LentBuffer() {
        record.data().swap(spare);
        if (spare.capacity() > MaxKeptRecordBytes) DataRecord::Buffer().swap(spare);
    }
    LentBuffer(const LentBuffer &) = delete;
    LentBuffer &operator=(const LentBuffer &) = delete;

private:
    DataRecord &record;
    DataRecord::Buffer &spare;
};

// Only a record read whole is forwarded; anything else skips the packet.
bool readComplete(ReadResult result, const SessionTableItem &item) {
    if (result == ReadComplete) return true;
    LogError("Failed to read packet data from incoming packet %s", item.streamID.c_str());
    return false;
}

}  // namespace

bool App::run() {
    while (!exitRequested) {
        if (!handshake()) {
            disconnect();
            return false;
        }
        if (exitRequested) return true;
        const Outcome outcome = readPackets();
        if (outcome == Outcome::Exit) return true;
        if (outcome == Outcome::Reconnect) {
            disconnect();
            wait();
        }
    }
    return true;
}

App::Outcome App::readPackets() {
    for (;;) {
        if (!socket->isValid()) return Outcome::Proceed;
        const int unread = unreadPayload();
        if (unread > 0) {
            VARN_WARNING("No seemless reading, skipping %d bytes", unread);
            if (!skip(unread)) {
                LogError("Seek: connection closed");
                return Outcome::Proceed;
            }
        }
        socketBuf.setReadLimit(-1);
        if (exitRequested) return Outcome::Exit;

        uint16_t requestID;
        int32_t size;
        if (!socket->isValid() || !readPacketHeader(requestID, size)) {
            VARN_INFO("Connection closed by peer");
            return Outcome::Reconnect;
        }
        VARN_DEBUG("read %d data bytes", size);
        socketBuf.setReadLimit(size);
        if (requestID == 0) {
            const Outcome outcome = handleResponsePacket(size);
            if (outcome != Outcome::Proceed) return outcome;
        } else {
            handleDataPacket(requestID, size);
        }
        if (exitRequested) return Outcome::Exit;
    }
}

App::Outcome App::handleResponsePacket(int32_t size) {
    while (size > 0) {
        const int extracted = readLine(size);
        if (extracted < 0) {
            VARN_INFO("Connection closed by peer");
            return Outcome::Reconnect;
        }
        if (extracted == 0) {
            LogError("Invalid response: line exceeds maximum of 200 characters");
            // A server that breaks the framing ends the plugin, which is a failure, not a clean stop.
            exit(1);
            return Outcome::Exit;
        }
        const int result = sessionTable.handleResponse(lineBuffer, extracted);
        if (result == SessionTable::ResponseInvalid) {
            LogError("Fatal error: invalid response: %s", lineBuffer);
            if (exitRequested) return Outcome::Exit;
            LogError("Header: connection closed");
            return Outcome::Reconnect;
        }
        if (result == SessionTable::ResponseEndOfData) {
            VARN_DEBUG("Got EOD");
            exitRequested = true;
            return Outcome::Exit;
        }
        size -= extracted;
    }
    return Outcome::Proceed;
}

SessionTableItem *App::lookUp(uint16_t id, int32_t size) {
    if (id == currentID) return currentItem;
    currentID = id;
    currentItem = sessionTable.findItem(id);
    if (!currentItem) {
        VARN_WARNING("Unknown data request ID %d", int(id));
        fprintf(stderr, "ignoring DATA[] ... %d\n", size);
        fflush(stderr);
    }
    return currentItem;
}

void App::handleDataPacket(uint16_t id, int32_t size) {
    const SessionTableItem *item = lookUp(id, size);
    if (!item) {
        // Ignored on purpose, so not worth the warning about unread bytes; a failed skip shows up as
        // a closed connection at the next header.
        skip(unreadPayload());
        return;
    }
    switch (item->packetType) {
        case RAW: {
            unsigned char time[RawTimeSize];
            // Without a size the payload has no end, and its time would be read from the next packet.
            if (size < 0 || socketBuf.sgetn(reinterpret_cast<char *>(time), RawTimeSize) != RawTimeSize) {
                LogError("Failed to extract raw response header %s", item->streamID.c_str());
                return;
            }
            rawSeconds = littleEndian(time, 8);
            rawMicroseconds = int32_t(littleEndian(time + 8, 4));
            RawDataRecord record;
            const LentBuffer lent(record, recordBytes);
            record.setStartTime(Time(long(rawSeconds), long(rawMicroseconds)));
            record.setSamplingFrequency(item->samplingFrequency, item->samplingFrequencyDivider);
            record.setDataType(item->dataType);
            if (readComplete(record.getData(socketBuf, size - RawTimeSize, Time(), Time(), -1), *item) &&
                storeRawPacket(record))
                advanceState(record);
            return;
        }
        case MSEED: {
            MSEEDDataRecord record;
            const LentBuffer lent(record, recordBytes);
            if (readComplete(record.get(socketBuf, size, Time(), Time(), -1), *item) &&
                storeMSEEDPacket(record))
                advanceState(record);
            return;
        }
        default:
            LogError("Unsupported packet type %s", item->streamID.c_str());
            return;
    }
}

}  // namespace VARN
}  // namespace Orvik
