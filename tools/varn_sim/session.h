// Serves one client connection from request block to end: the answer, the announcement of the
// matching streams, their data packets in time order, their ends, EOD, and the faults asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/varn_sim/catalog.h"
#include "tools/varn_sim/options.h"
#include "tools/varn_sim/peer.h"
#include "tools/varn_sim/request.h"
#include "tools/varn_sim/requestlog.h"

namespace Orvik {
namespace VARN {
namespace Sim {

class Session {
public:
    /// `number` counts connections from 1. Nothing is owned; all must outlive the session.
    Session(const Options &options, const Catalog &catalog, RequestLog &log, Peer &peer, int number);

    /// Returns when the client has gone, the data has ended (after EOD) or a stop was requested.
    void serve();

private:
    /// A stream announced on this connection.
    struct Active {
        int id;
        const Stream *stream;
        std::unique_ptr<Cursor> cursor;
        const Record *next = nullptr;  ///< the record due next; null once the stream has ended
        int64_t sent = 0;              ///< records sent
        bool finite;                   ///< the window, the record limit or the data has an end
    };

    bool readRequest(RequestBlock &block);
    /// False when the client is refused (an ERROR answer has then been sent).
    bool answer(const RequestBlock &block);
    void announce(const RequestBlock &block);
    void sendData();
    /// Moves the stream to its next record, or ends it with a negative ID. False when the connection failed.
    bool advance(Active &active);
    /// Sends the packet faults; false when one of them ends the connection.
    bool injectFaults();
    /// Queues bytes; written when the queue is large or before any wait.
    bool send(const std::string &bytes);
    bool flush();
    /// Flushes and waits `ms` milliseconds; false when the connection ends or a stop is requested.
    bool pause(int64_t ms);
    /// Waits until the client closes or a stop is requested.
    void idle();

    const Options &options;
    const Catalog &catalog;
    RequestLog &log;
    Peer &peer;
    int number;
    bool faulty;  ///< the faults apply to this connection
    std::vector<Active> actives;
    std::string output;
};

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
