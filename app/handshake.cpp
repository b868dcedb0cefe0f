// The session handshake: the last session's streams carried over into the requests, the connection,
// the request block and the server's answer to it.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/app.h"
#include "app/status/collectedlines.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "client/streamid.h"

namespace Orvik {
namespace VARN {

namespace {

// The server takes whole seconds in UTC, unpadded; the null time is sent as nothing.
std::string requestTime(const Time &time) {
    if (!time.valid()) return std::string();
    int year, month, day, hour, minute, second;
    time.get(&year, &month, &day, &hour, &minute, &second);
    char text[80];
    snprintf(text, sizeof(text), "%d,%d,%d,%d,%d,%d", year, month, day, hour, minute, second);
    return text;
}

// A TLS record (alert, handshake or data, version 3.x) read as a packet header: the answer of a TLS
// port to a plain session.
bool looksLikeTLS(const PacketHeader &header) {
    const int type = header.requestID & 0xff;
    return (header.requestID >> 8) == 3 && type >= 0x15 && type <= 0x17;
}

}  // namespace

bool App::handshake() {
    for (;;) {
        if (socket->isValid()) return true;
        carryOverSession();
        if (exitRequested || !connectServer() || exitRequested) return false;
        sendRequestBlock();
        // A server that takes the connection but never answers, or answers a byte now and then,
        // would hold the plugin for ever: the whole answer has a minute, after which it counts as cut
        // off, and the connection as lost. The packets that follow may be as far apart as the
        // streams make them.
        socket->setReadDeadline(AnswerTimeoutMilliseconds);
        const Outcome outcome = readAnswer();
        socket->setReadDeadline(0);
        // The session's own bound: a server that holds the connection and sends nothing is given up.
        socket->setReadTimeout(int(std::min<uint32_t>(dataTimeout, INT_MAX / 1000)) * 1000);
        if (outcome == Outcome::Proceed) {
            conditions.end(Condition::HandshakeFailed, serverAddress);
            sessionAnnounced = false;
        }
        // An exit asked for while the answer was awaited is an orderly end, not a failed handshake.
        if (outcome == Outcome::Exit) return true;
        if (outcome != Outcome::Reconnect) return outcome == Outcome::Proceed;
        disconnect();
        wait();
    }
}

void App::carryOverSession() {
    // The routes hand their items the resume points first.
    routes.clear();
    for (const auto &entry : sessionTable) {
        const SessionTableItem &item = entry.second;
        const std::string streamID = normalStreamID(item);
        Time start = item.startTime, end = item.endTime;
        // The stream keeps the window it was configured with, so that an archive window does not
        // turn open-ended. Without a record forwarded in this session it continues from where it was
        // last requested by its own ID (an earlier reconnect or the journal), which is never before
        // the configured start.
        if (const Request *configured = findRequest(streamID)) {
            end = configured->endTime;
            if (!start.valid()) {
                const auto own = requests.find(streamID);
                start = own != requests.end() ? own->second->startTime : configured->startTime;
            }
        }
        addRequest(item.net, item.sta, item.loc, item.cha, start, end, {}, true);
    }
    // The reset calls no callback, so the packet loop's cached item is dropped here, and the IDs'
    // filters with it.
    sessionTable.reset();
    repeats.clear();
    currentID = -1;
    currentItem = nullptr;
}

bool App::connectServer() {
    for (;;) {
        // The library's lines about the attempt (TLS) are said with its outcome, once while it stays.
        std::vector<ConditionLog::Line> lines;
        Socket::Status status;
        {
            const CollectedLines collected(lines);
            status = socket->connect(host, port);
        }
        if (status == Socket::Success) {
            conditions.end(Condition::ConnectFailed, serverAddress);
            // Nothing buffered from an earlier connection may pass for this one's data.
            socketBuf.setSocket(socket.get());
            return true;
        }
        lines.push_back({LogHandler[LL_WARNING],
                         formatLine("Unable to connect to %s:%d, trying again every 5 seconds: %s",
                                    host.c_str(), int(port), socket->failure().c_str())});
        conditions.sayChanged(Condition::ConnectFailed, serverAddress, lines);
        wait();
        if (exitRequested) return false;
    }
}

void App::sendRequestBlock() {
    if (!user.empty() && !password.empty()) {
        const std::string auth = "AUTH " + user + " " + password + "\n";
        socket->write(auth.data(), int(auth.size()));
    }
    socket->send("BEGIN REQUEST\n");
    if (archive) socket->send("REALTIME OFF\n");
    socket->send(outOfOrder ? "OUTOFORDER ON\n" : "OUTOFORDER OFF\n");
    resumedRequests = 0;
    for (const bool resumedPass : {true, false}) {
        for (const auto &entry : requests) {
            const Request &request = *entry.second;
            if (request.resumed != resumedPass) continue;
            if (request.resumed) ++resumedRequests;
            const std::string text = "STREAM ADD " + request.streamID + "\nTIME " +
                                     requestTime(request.startTime) + ":" + requestTime(request.endTime) +
                                     "\n";
            VARN_DEBUG("%s", text.c_str());
            socket->write(text.data(), int(text.size()));
        }
    }
    socket->send("END\n");
}

App::Outcome App::unfinishedHandshake() {
    if (exitRequested) return Outcome::Exit;
    conditions.sayChanged(Condition::HandshakeFailed, serverAddress,
                          {{LogError, "Unable to finish handshake, closing connection and connect again"}});
    return Outcome::Reconnect;
}

App::Outcome App::readAnswer() {
    socketBuf.setReadLimit(-1);
    PacketHeader header;
    if (!readPacketHeader(socketBuf, header)) return unfinishedHandshake();
    socketBuf.setReadLimit(header.payloadSize);
    if (header.requestID != 0) {
        if (looksLikeTLS(header))
            LogError("%s seems to speak TLS: write the address as varns://%s", serverAddress.c_str(),
                     serverAddress.c_str());
        LogError("Invalid handshake response, expected ID 0 but got %d", int(header.requestID));
        return Outcome::GiveUp;
    }
    int taken = 0;
    switch (readLine(header.payloadSize, taken)) {
        case LineResult::Line:
            break;
        case LineResult::Cut:
            return unfinishedHandshake();
        case LineResult::TooLong:
        case LineResult::Empty:  // an empty or size-less answer that ended holds no status either
            LogError("Invalid response: line exceeds maximum of 200 characters");
            return Outcome::GiveUp;
    }
    const int rest = unreadPayload(socketBuf);
    if (rest < 0 || !skipBytes(socketBuf, rest)) {
        if (exitRequested) return Outcome::Exit;
        LogError("Seek: connection closed by peer");
        return Outcome::Reconnect;
    }
    if (strncasecmp(lineBuffer, "ERROR:", 6) == 0) {
        LogError("Error in handshake, server responds: %s", lineBuffer);
        return Outcome::GiveUp;
    }
    if (strncasecmp(lineBuffer, "STATUS OK", 9) != 0) {
        LogError("Error in handshake, invalid response: %s", lineBuffer);
        return Outcome::GiveUp;
    }
    VARN_DEBUG("Handshaking complete");
    return Outcome::Proceed;
}

}  // namespace VARN
}  // namespace Orvik
