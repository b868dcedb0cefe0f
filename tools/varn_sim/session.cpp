/*
 * Runs one client connection: serve() reads the request block, answers it, announces the matching
 * streams and sends their records merged by end time. The list of active streams ties these steps
 * together: announce() fills it, sendData() works through it, and a stream's ID is its index plus
 * one. Output collects in a buffer that send() fills and flush() writes, so a flush has to come
 * before waiting for time to pass or for the client to close. On the connections they apply to,
 * the configured faults change the answer, cut the connection or add bad packets.
 */
#include "tools/varn_sim/session.h"

#include <boost/algorithm/string/predicate.hpp>
#include <chrono>
#include <limits>
#include <queue>

#include "client/log.h"
#include "client/wildcard.h"
#include "tools/varn_sim/credentials.h"
#include "tools/varn_sim/protocol.h"
#include "tools/varn_sim/stop.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// Longer request lines than any client sends mean the peer does not speak the protocol.
constexpr size_t MaxRequestLine = 4096;
// Packets are coalesced up to this many bytes, so that flooding is not one system call per record.
constexpr size_t OutputChunk = 65536;
// How long the client gets to close after EOD or a refusal before the simulator closes.
constexpr int LingerMs = 5000;

int64_t nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Session::Session(const Options &options, const Catalog &catalog, RequestLog &log, Peer &peer, int number)
    : options(options),
      catalog(catalog),
      log(log),
      peer(peer),
      number(number),
      faulty(options.faults.appliesTo(number)) {}

void Session::serve() {
    // Set before the first write, so that the answer and the announcement count towards the budget
    // as well.
    if (faulty) peer.setByteBudget(options.faults.cutAfter);
    RequestBlock block;
    if (!readRequest(block) || !answer(block)) return;
    announce(block);
    sendData();
    flush();
}

bool Session::readRequest(RequestBlock &block) {
    RequestParser parser;
    std::string line;
    for (;;) {
        if (!peer.readLine(line, MaxRequestLine)) {
            VARN_INFO("connection %d: closed before the request block ended", number);
            return false;
        }
        // Logged before it is parsed, so that a malformed line appears in the log too.
        log.write(number, line);
        RequestParser::Result result = parser.feed(line);
        if (result == RequestParser::Complete) break;
        if (result == RequestParser::Malformed) {
            VARN_WARNING("connection %d: malformed request: %s", number, parser.error().c_str());
            if (send(responseLine("ERROR: malformed request: " + parser.error())) && flush())
                peer.finish(LingerMs);
            return false;
        }
    }
    block = parser.block();
    return true;
}

bool Session::answer(const RequestBlock &block) {
    // Without a configured user, an AUTH line is accepted and its contents are not checked.
    if (!options.user.empty()) {
        // Both comparisons always run, so the timing does not tell which one failed.
        bool userOK = sameSecret(block.user, options.user);
        bool passwordOK = sameSecret(block.password, options.password);
        if (!block.hasAuth || !(userOK & passwordOK)) {
            VARN_WARNING("connection %d: authentication failed for user '%s'", number, block.user.c_str());
            if (send(responseLine("ERROR: authentication failed")) && flush()) peer.finish(LingerMs);
            return false;
        }
    }
    std::string line = faulty ? options.faults.answer : "STATUS OK";
    if (!send(responseLine(line))) return false;
    // The text decides: an injected answer that starts with "ERROR:" ends the connection like a
    // real refusal, while any other text lets the data follow.
    if (boost::istarts_with(line, "ERROR:")) {
        if (flush()) peer.finish(LingerMs);
        return false;
    }
    return true;
}

void Session::announce(const RequestBlock &block) {
    int64_t requested = nowMicroseconds();
    std::string text = "REQUESTS\n";
    for (const StreamRequest &request : block.streams) {
        for (const std::unique_ptr<Stream> &stream : catalog) {
            bool taken = false;
            // A stream is served once per connection. The first request that matches it sets its
            // time window, and later matches are ignored.
            for (const Active &a : actives) taken = taken || a.stream == stream.get();
            if (taken || !matchWildcard(request.pattern, stream->streamID())) continue;
            // In archive mode an open end is the moment of the request: only data held then is sent.
            int64_t end = request.end == OpenEnd && !block.realtime ? requested : request.end;
            Active active{static_cast<int>(actives.size()) + 1,
                          stream.get(),
                          stream->open(request.start, end, options.begin ? options.begin : requested),
                          nullptr,
                          0,
                          end != OpenEnd || options.records > 0 || stream->finite()};
            text += announceLine(active.id, stream->streamID(), stream->description());
            actives.push_back(std::move(active));
        }
    }
    VARN_INFO("connection %d: %zu streams requested, %zu served", number, block.streams.size(),
              actives.size());
    if (!actives.empty()) send(packet(0, text + "END\n"));
}

// Fetches the stream's next record, or sends its end message when the cursor runs out or the
// record limit is reached. False means only that sending failed, so callers look at `next` to
// learn whether the stream goes on.
bool Session::advance(Active &active) {
    active.next = options.records > 0 && active.sent >= options.records ? nullptr : active.cursor->next();
    return active.next || send(endOfStream(active.id, active.stream->streamID()));
}

void Session::sendData() {
    // Streams by the end time of their next record, ties in announcement order.
    typedef std::pair<int64_t, size_t> Due;
    // std::greater turns the queue into one with the smallest pair on top, so the earliest end
    // time comes first.
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue;
    for (size_t i = 0; i < actives.size(); ++i) {
        if (!advance(actives[i])) return;
        if (actives[i].next) queue.push(Due(actives[i].next->end, i));
    }
    bool faultsDue = faulty && options.faults.anyPacketFault();
    int64_t packets = 0;
    for (;;) {
        // Tested before the empty queue ends the loop, so a count of 0 puts the faults ahead of
        // all data, and a count equal to the number of packets still fires after the last one.
        // With fewer packets than the count they are not sent.
        if (faultsDue && packets >= options.faults.afterPackets) {
            if (!injectFaults()) return;
            faultsDue = false;
        }
        if (queue.empty()) break;
        Active &due = actives[queue.top().second];
        // Generated records come when their time has come; replayed ones are held already.
        int64_t wait = options.flood || due.stream->finite() ? 0 : due.next->end - nowMicroseconds();
        if (wait > 0) {
            if (!flush()) return;
            // Rounded up, so that 300 microseconds give a wait of 1 ms instead of a busy loop, and
            // capped so that a stop request is noticed. Client input can end the wait early, which
            // is why the time left is worked out again.
            if (peer.wait(static_cast<int>(std::min<int64_t>(wait / 1000 + 1, PollInterval))) == Peer::Closed)
                return;
            continue;
        }
        queue.pop();
        if (!send(packet(static_cast<uint16_t>(due.id), due.next->payload))) return;
        ++packets;
        if (options.paceMs > 0 && !pause(options.paceMs)) return;
        // Counted before advance() compares it with the limit: with a limit of 3 the third packet
        // makes this 3, and the stream ends there.
        ++due.sent;
        if (!advance(due)) return;
        if (due.next) queue.push(Due(due.next->end, static_cast<size_t>(due.id - 1)));
    }
    // EOD needs at least one stream, and every stream must be bounded. Otherwise the connection
    // stays open until the client closes it or a stop is requested.
    bool allFinite = !actives.empty();
    for (const Active &active : actives) allFinite = allFinite && active.finite;
    if (allFinite) {
        VARN_INFO("connection %d: all data sent, EOD", number);
        if (!send(responseLine("EOD")) || !flush()) return;
        peer.finish(LingerMs);
        return;
    }
    idle();
}

bool Session::injectFaults() {
    const Faults &f = options.faults;
    VARN_INFO("connection %d: injecting faults after %lld data packets", number,
              static_cast<long long>(f.afterPackets));
    // Packets that claim a stream use the first one announced and its next record.
    uint16_t id = 1;
    // Used as the payload when no stream has a record left.
    std::string record(512, '\0');
    for (const Active &active : actives) {
        if (active.next) {
            id = static_cast<uint16_t>(active.id);
            record = active.next->payload;
            break;
        }
    }
    bool ok = true;
    // Stream IDs run from 1 to the number of active streams, so the next number belongs to none: 4
    // when three were announced.
    if (f.unknownID)
        ok = ok && send(packet(static_cast<uint16_t>(actives.size() + 1), std::string(512, '\0')));
    if (f.emptyLine) ok = ok && send(responseLine(""));
    if (f.longLine) ok = ok && send(responseLine(std::string(250, 'X')));
    if (f.fatalResponse) ok = ok && send(responseLine("STATUS FAILED"));
    if (f.negativeSize) ok = ok && send(packetHeader(id, -1));
    if (f.hugeSize) {
        send(packetHeader(id, std::numeric_limits<int32_t>::max()) + record);
        ok = false;
    }
    // The header promises the whole record but only half follows, 256 bytes of 512 for example.
    if (f.shortPacket) {
        send(packetHeader(id, static_cast<int32_t>(record.size())) + record.substr(0, record.size() / 2));
        ok = false;
    }
    // A huge or short packet leaves the framing broken: nothing can follow it on this connection.
    if (!ok) flush();
    return ok;
}

// True may mean only that the bytes are buffered; a broken connection then shows at a later flush.
bool Session::send(const std::string &bytes) {
    output += bytes;
    return output.size() < OutputChunk || flush();
}

bool Session::flush() {
    bool ok = output.empty() || peer.write(output);
    // Cleared after a failed write too, so the same bytes are not offered again.
    output.clear();
    return ok;
}

// Flushing first puts the wait between packets on the wire instead of between packets in the
// buffer. Input that arrives meanwhile is discarded and does not shorten the pause, since the loop
// runs until the time is reached.
bool Session::pause(int64_t ms) {
    if (!flush()) return false;
    const int64_t until = nowMicroseconds() + ms * 1000;
    for (int64_t left; (left = until - nowMicroseconds()) > 0;)
        if (peer.wait(static_cast<int>(std::min<int64_t>(left / 1000 + 1, PollInterval))) == Peer::Closed)
            return false;
    return true;
}

// Keeps the connection open with nothing left to send, discarding input until the client closes or
// a stop is requested.
void Session::idle() {
    if (!flush()) return;
    while (peer.wait(PollInterval) != Peer::Closed) {
    }
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
