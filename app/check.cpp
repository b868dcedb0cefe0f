// The check mode: the configuration tried against the server once, without passing anything on,
// and every request reported with the streams that the server announced for it.
#include <string>

#include "app/app.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "client/wildcard.h"

namespace Orvik {
namespace VARN {

// Makes a single connection attempt on the socket that init created, sends the request block and
// reads packets until sessionAnnounced is set. Only then does it close the connection and compare
// each request with the streams left in sessionTable. A failure along the way returns false at
// once, while a request without a stream fails the check only after all requests have been listed.
bool App::checkConfiguration() {
    if (socket->connect(host, port) != Socket::Success) {
        LogError("Check failed: unable to connect to %s: %s", serverAddress.c_str(),
                 socket->failure().c_str());
        return false;
    }
    socketBuf.setSocket(socket.get());
    sendRequestBlock();
    // The answer and the stream list together have the answer's bound.
    socket->setReadDeadline(AnswerTimeoutMilliseconds);
    if (readAnswer() != Outcome::Proceed) {
        // An exit request closes the socket too, so a failure after one is not blamed on the
        // server; the result is still false.
        if (!exitRequested)
            LogError("Check failed: %s did not accept the request block", serverAddress.c_str());
        return false;
    }
    while (!sessionAnnounced) {
        // A data packet is left unread by the continue below: with a 512-byte payload, the next
        // pass skips those 512 bytes first, or they would be read as a header.
        const int unread = unreadPayload(socketBuf);
        const bool skipped = unread <= 0 || skipBytes(socketBuf, unread);
        // The next header lies beyond the previous payload, so that payload's limit must go before
        // it is read.
        socketBuf.setReadLimit(-1);
        PacketHeader header;
        if (!skipped || !readPacketHeader(socketBuf, header)) {
            if (!exitRequested)
                LogError("Check failed: %s sent no stream list: %s", serverAddress.c_str(),
                         lossReason().c_str());
            return false;
        }
        socketBuf.setReadLimit(header.payloadSize);
        if (header.requestID != 0) continue;  // data, which a check does not pass on
        // An outcome other than Proceed is no failure once the list has ended, since the check
        // needs nothing further from the session.
        if (handleResponsePacket(header) != Outcome::Proceed && !sessionAnnounced) {
            if (!exitRequested)
                LogError("Check failed: %s ended the session before its stream list", serverAddress.c_str());
            return false;
        }
    }
    disconnect();

    for (const Request *request : requestList) {
        std::string announced;
        for (const auto &entry : sessionTable) {
            const SessionTableItem &item = entry.second;
            // An empty location leaves two adjacent dots, as in GE.APE..BHZ.
            const std::string streamID = item.net + "." + item.sta + "." + item.loc + "." + item.cha;
            if (matchWildcard(request->streamID, streamID))
                announced += (announced.empty() ? "" : ", ") + streamID;
        }
        if (announced.empty())
            LogInfo("Check: %s: no stream announced", request->streamID.c_str());
        else
            LogInfo("Check: %s: %s", request->streamID.c_str(), announced.c_str());
    }
    const size_t unmatched = unmatchedRequests().size();
    if (unmatched > 0) {
        LogError("Check failed: %s announced no stream for %zu of the %zu requests", serverAddress.c_str(),
                 unmatched, requestList.size());
        return false;
    }
    LogInfo("Check passed: %s took the request block and announced a stream for each of the %zu requests",
            serverAddress.c_str(), requestList.size());
    return true;
}

}  // namespace VARN
}  // namespace Orvik
