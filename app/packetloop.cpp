// The packet loop, read top-down as the road of one packet: a session is opened, then each packet's
// header is read and its payload handed to the session table (responses) or decoded into a record
// that is forwarded, after which the record moves its stream's state on.
#include <libmseed.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "app/app.h"
#include "app/status/recordwarnings.h"
#include "client/bulkread.h"
#include "client/byteorder.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "client/steadyclock.h"
#include "client/wildcard.h"
#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

namespace {

// A RAW payload starts with the first sample's time: int64 seconds and int32 microseconds.
constexpr int RawTimeSize = 12;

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
bool readComplete(ReadResult result, const SessionTableItem &item, ConditionLog &conditions) {
    if (result == ReadComplete) return true;
    conditions.say(Condition::UnreadableRecord, item.streamID, LogError,
                   "Failed to read packet data from incoming packet %s", item.streamID.c_str());
    return false;
}

}  // namespace

// Sessions: one after the other until an exit is requested, 5 s apart after a lost connection.
bool App::run() {
    if (check) return checkConfiguration();
    while (!exitRequested) {
        status.setConnection(StatusReport::Connection::Connecting);
        if (!handshake()) {
            disconnect();
            return false;
        }
        if (exitRequested) return true;
        status.setConnection(StatusReport::Connection::Connected);
        const Outcome outcome = readPackets();
        // The session is over: its items take their resume points from the routes.
        routes.clear();
        // A read that an exit cut short is no lost connection.
        if (outcome == Outcome::Exit || exitRequested) return true;
        if (outcome == Outcome::Reconnect) {
            VARN_WARNING("Connection to %s lost: %s; connecting again in 5 seconds", serverAddress.c_str(),
                         lossReason().c_str());
            lostAt = monotonicSeconds();
            status.setConnection(StatusReport::Connection::Waiting);
            disconnect();
            wait();
        }
    }
    return true;
}

// Packets of one session: what the last handler left of its payload is skipped, then the next
// header limits reading to its payload, which goes to the handler of its kind.
App::Outcome App::readPackets() {
    for (;;) {
        if (!socket->isValid()) return Outcome::Proceed;
        const int unread = unreadPayload(socketBuf);
        if (unread > 0) {
            conditions.say(Condition::SkippedPayload, serverAddress, LogHandler[LL_WARNING],
                           "No seemless reading, skipping %d bytes", unread);
            if (!skipBytes(socketBuf, unread)) {
                LogError("Seek: connection closed");
                return Outcome::Proceed;
            }
        }
        socketBuf.setReadLimit(-1);
        if (exitRequested) return Outcome::Exit;

        PacketHeader header;
        if (!socket->isValid() || !readPacketHeader(socketBuf, header)) {
            VARN_INFO("Connection closed by peer");
            return Outcome::Reconnect;
        }
        VARN_DEBUG("read %d data bytes", header.payloadSize);
        socketBuf.setReadLimit(header.payloadSize);
        if (header.requestID == 0) {
            const Outcome outcome = handleResponsePacket(header);
            if (outcome != Outcome::Proceed) return outcome;
        } else {
            handleDataPacket(header);
        }
        if (exitRequested) return Outcome::Exit;
        writeRequestedStatus();
        conditions.tick();
    }
}

// A response packet: its lines, one by one, to the session table.
App::Outcome App::handleResponsePacket(const PacketHeader &header) {
    for (int left = header.payloadSize; left > 0;) {
        int taken = 0;
        switch (readLine(left, taken)) {
            case LineResult::Line:
                break;
            case LineResult::Cut:
                VARN_INFO("Connection closed by peer");
                return Outcome::Reconnect;
            case LineResult::TooLong:
            case LineResult::Empty:  // never here: the payload is not over yet
                LogError("Invalid response: line exceeds maximum of 200 characters");
                // A server that breaks the framing ends the plugin, which is a failure, not a clean stop.
                exit(1);
                return Outcome::Exit;
        }
        const bool listing = sessionTable.isInRequestList();
        const int result = sessionTable.handleResponse(lineBuffer, taken);
        if (listing && !sessionTable.isInRequestList()) streamListEnded();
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
        left -= taken;
    }
    return Outcome::Proceed;
}

// A data packet: its route looked up, its record read by the stream's packet type and forwarded;
// a forwarded record moves the stream on.
void App::handleDataPacket(const PacketHeader &header) {
    Route *route = lookUp(header);
    if (!route) {
        if (conditions.say(Condition::UnannouncedRequestID, "request ID " + std::to_string(header.requestID),
                           LogHandler[LL_WARNING], "Unknown data request ID %d", int(header.requestID)))
            LogWarning("ignoring DATA[] ... %d", header.payloadSize);
        // Ignored on purpose, so not worth the warning about unread bytes; a failed skip shows up as
        // a closed connection at the next header.
        skipBytes(socketBuf, unreadPayload(socketBuf));
        return;
    }
    const int32_t size = header.payloadSize;
    try {
        handleRecord(*route, header.requestID, size);
    } catch (const std::bad_alloc &) {
        // The record is lost, but not the plugin: its stream does not move, and a reconnect or the
        // next start asks for it again.
        conditions.say(Condition::UnreadableRecord, route->item->streamID, LogError,
                       "%s: no memory for a record of %d bytes, skipped", route->item->streamID.c_str(),
                       size);
        skipBytes(socketBuf, unreadPayload(socketBuf));
    }
}

void App::handleRecord(Route &route, int id, int32_t size) {
    switch (route.packetType) {
        case RAW: {
            RawDataRecord record;
            const LentBuffer lent(record, recordBytes);
            forwardRawSamples(route, id, size, record);
            return;
        }
        case MSEED: {
            // No record is longer than libmseed reads: one announced longer is skipped unread, so that
            // memory never follows what a packet claims.
            if (size > MAXRECLEN) {
                conditions.say(
                    Condition::UnreadableRecord, route.item->streamID, LogWarning,
                    "%s: miniSEED record of %d bytes, longer than the %d bytes libmseed reads, skipped",
                    route.item->streamID.c_str(), size, MAXRECLEN);
                skipBytes(socketBuf, unreadPayload(socketBuf));
                return;
            }
            MSEEDDataRecord record;
            const LentBuffer lent(record, recordBytes);
            if (readMSEEDRecord(*route.item, size, record) && !repeated(route, id, record))
                storeMSEEDPacket(record);
            return;
        }
        default:
            conditions.say(Condition::UnsupportedPacketType, route.item->streamID, LogError,
                           "Unsupported packet type %s", route.item->streamID.c_str());
            return;
    }
}

std::vector<const App::Request *> App::unmatchedRequests() const {
    std::vector<const Request *> unmatched;
    for (const Request *request : requestList) {
        bool matched = false;
        for (auto entry = sessionTable.begin(); !matched && entry != sessionTable.end(); ++entry) {
            const SessionTableItem &item = entry->second;
            matched =
                matchWildcard(request->streamID, item.net + "." + item.sta + "." + item.loc + "." + item.cha);
        }
        if (!matched) unmatched.push_back(request);
    }
    return unmatched;
}

void App::streamListEnded() {
    if (sessionAnnounced) return;
    sessionAnnounced = true;
    // The check reports the requests itself.
    if (check) return;
    std::string unmatched;
    const std::vector<const Request *> missing = unmatchedRequests();
    for (const Request *request : missing) unmatched += (unmatched.empty() ? "" : ", ") + request->streamID;
    const size_t unmatchedCount = missing.size();
    if (lostAt < 0)
        VARN_WARNING("Connected to %s: %zu streams requested, %zu announced", serverAddress.c_str(),
                     requestList.size(), sessionTable.size());
    else
        VARN_WARNING("Connection to %s back after %.0f s: %zu streams resumed, %zu announced",
                     serverAddress.c_str(), monotonicSeconds() - lostAt, resumedRequests,
                     sessionTable.size());
    if (unmatchedCount > 0)
        VARN_WARNING("%s announced no stream for %zu of the requests: %s", serverAddress.c_str(),
                     unmatchedCount, unmatched.c_str());
}

std::string App::lossReason() const {
    const int reason = socketBuf.endReason();
    switch (reason) {
        case -1:
            return "the server's response was not understood";
        case 0:
            return "closed by the server";
        case EAGAIN:
            return formatLine("no data for %u s (--data-timeout)", dataTimeout);
        case ETIMEDOUT:
            return "the host stopped answering (keepalive or retransmission time-out)";
        default:
            return formatLine("read error: %s", strerror(reason));
    }
}

Route *App::lookUp(const PacketHeader &header) {
    Route *route = routes.find(header.requestID);
    currentID = header.requestID;
    currentItem = route ? route->item : nullptr;
    return route;
}

bool App::readRawTime(const SessionTableItem &item, const Route::RawFormat &format, int32_t size,
                      RawDataRecord &record) {
    unsigned char time[RawTimeSize];
    // Without a size the payload has no end, and its time would be read from the next packet.
    if (size < 0 || readBytes(socketBuf, reinterpret_cast<char *>(time), RawTimeSize) != RawTimeSize) {
        conditions.say(Condition::MissingRawTime, item.streamID, LogError,
                       "Failed to extract raw response header %s", item.streamID.c_str());
        return false;
    }
    rawSeconds = int64_t(loadLE64(time));
    rawMicroseconds = int32_t(loadLE32(time + 8));
    record.setStartTime(Time(long(rawSeconds), long(rawMicroseconds)));
    record.setSamplingFrequency(format.frequency, format.divider);
    record.setDataType(format.dataType);
    return true;
}

void App::forwardRawSamples(Route &route, int id, int32_t size, RawDataRecord &record) {
    const SessionTableItem &item = *route.item;
    const Route::RawFormat format = route.rawFormat();
    if (!readRawTime(item, format, size, record)) return;
    const RecordWarnings warnings(conditions, item.streamID);
    // Samples up to the end of the last record passed on, which a stream asked for again brings again
    // at the start of a record cut otherwise, are left out; a record of none but those is held back.
    const Time until = route.armed ? repeats.until(id) : Time();
    const Time start = record.startTime();
    const int64_t sampleBytes = format.sampleBytes;
    const int64_t pieceBytes = PluginMaxSamples * sampleBytes;
    int64_t consumed = 0;  // samples of the payload read or left out so far
    bool sent = false;
    for (int64_t left = int64_t(size) - RawTimeSize;;) {
        // The last piece takes with it the bytes of a size that is no multiple of the sample size.
        const int64_t bytes = left - pieceBytes >= sampleBytes ? pieceBytes : left;
        record.setStartTime(start + record.sampleSpan(consumed));
        const ReadResult read = record.getData(socketBuf, int(bytes), until, Time(), -1);
        if (read == ReadBeforeWindow) {
            if (!skipBytes(socketBuf, int(bytes))) return;
        } else {
            if (!readComplete(read, item, conditions)) return;
            if (!sent && repeated(route, id, record)) {
                skipBytes(socketBuf, unreadPayload(socketBuf));
                return;
            }
            const Forwarding::Result result = forwarding.raw(route, record, sent);
            if (result == Forwarding::Result::Broken) {
                exit(1);
                return;
            }
            if (result != Forwarding::Result::Forwarded) {
                // Refused whole (dump mode, a sample type not passed on): the rest goes unread on purpose.
                if (!sent) skipBytes(socketBuf, unreadPayload(socketBuf));
                return;
            }
            sent = true;
        }
        consumed += bytes / sampleBytes;
        left -= bytes;
        if (left <= 0) break;
    }
    if (!sent) {
        heldBack(item);
        return;
    }
    // A record that breaks off part way has had its first pieces passed on, but moves nothing: a
    // reconnect asks for it again from the stream's last end.
    const Time end = record.endTime();
    routes.count(route);
    advanceState(route, end);
}

bool App::readMSEEDRecord(const SessionTableItem &item, int32_t size, MSEEDDataRecord &record) {
    const RecordWarnings warnings(conditions, item.streamID);
    return readComplete(record.get(socketBuf, size, Time(), Time(), -1), item, conditions);
}

bool App::repeated(Route &route, int id, const DataRecord &record) {
    if (!route.armed) return false;
    const bool held = repeats.repeated(id, record.endTime());
    route.armed = repeats.until(id).valid();
    if (held) heldBack(*route.item);
    return held;
}

void App::heldBack(const SessionTableItem &item) {
    conditions.say(Condition::RepeatedRecord, item.streamID, LogHandler[LL_DEBUG],
                   "%s: record passed on before, held back", item.streamID.c_str());
}

bool App::storeMSEEDPacket(MSEEDDataRecord &record) {
    Route &route = *routes.find(currentID);
    return passedOn(route, forwarding.mseed(route, record), record);
}

bool App::passedOn(Route &route, Forwarding::Result result, const DataRecord &record) {
    switch (result) {
        case Forwarding::Result::Forwarded: {
            const Time end = record.endTime();
            routes.count(route);
            advanceState(route, end);
            return true;
        }
        case Forwarding::Result::ForwardedUntimed:
            routes.count(route);
            return true;
        case Forwarding::Result::Broken:
            exit(1);
            return false;
        case Forwarding::Result::NotForwarded:
            return false;
    }
    return false;
}

void App::advanceState(Route &route, const Time &end) {
    // A record whose times could not be read must not reset the stream to no start at all. One beyond
    // the future-time threshold must not become the resume point either: the next session would ask
    // for the stream from that time on and get nothing; the journal refuses it.
    if (end.valid()) routes.noted(route, end, journal.note(route.journal, *route.item, end, route.shared));
}

LineResult App::readLine(int payloadLeft, int &taken) {
    return readResponseLine(socketBuf, payloadLeft, lineBuffer, int(sizeof(lineBuffer)), taken);
}

}  // namespace VARN
}  // namespace Orvik
