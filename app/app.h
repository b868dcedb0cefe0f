// The plugin's application object: holds every piece of the plugin's state and orders start-up
// (command line, log writers, journal, requests) and shut-down (journal written back). Its operations
// stand under the file that defines them.
#pragma once

#include <boost/program_options.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/forwarding.h"
#include "app/journal/journal.h"
#include "app/repeatfilter.h"
#include "app/routetable.h"
#include "app/status/status.h"
#include "client/application.h"
#include "client/conditionlog.h"
#include "client/datetime.h"
#include "client/framing.h"
#include "client/mseedpacket.h"
#include "client/rawpacket.h"
#include "client/sessiontable.h"
#include "client/socket.h"
#include "client/socketbuf.h"

namespace Orvik {
namespace VARN {

class App : public Application {
public:
    /// Seconds of the data time-out unless the command line sets it.
    static constexpr uint32_t DefaultDataTimeout = 300;
    /// How long the server's whole answer to the request block may take.
    static constexpr int AnswerTimeoutMilliseconds = 60000;

    /// One requested stream: a stream ID pattern with its time window and unpack patterns.
    struct Request {
        /// NET.STA.LOC.CHA, each part may hold '*' and '?'; the key of the request.
        std::string streamID;
        /// Null: no start.
        Time startTime;
        /// Null: open-ended.
        Time endTime;
        /// Continues data already acquired (journal or reconnection).
        bool resumed = false;
        /// LOC.CHA patterns; matching streams of this request are unpacked before forwarding.
        std::vector<std::string> unpackChannels;
        /// Its index in requestList: which of two requests was added first.
        size_t position = 0;
    };

    // app/app.cpp: construction, the start-up and shut-down steps, the exit, the waits and the status.
    App(int argc, char **argv);
    ~App() override;
    /// Records the code and requests the exit, then closes an open socket and stops the plugin
    /// channel (not in dump mode, which leaves descriptor 63 alone), so that a blocking read or a write
    /// blocked on a full channel returns at once (a record whose write did not finish does not count as
    /// forwarded). Safe from the signal handler.
    void exit(int code) override;
    /// The start-up steps in order; false at the first failing one (exitCode stays 1). True, with
    /// the steps left undone, once an exit has been requested (a signal while starting).
    bool init() override;
    /// Disconnects, then writes the journal back if init got as far as reading it.
    void done() override;
    /// Notes the end time of a record passed on, unless it lies more than endTimeThreshold ahead of
    /// the clock (then warns and keeps the previous state).
    void setStreamState(const std::string &streamID, const Time &endTime);
    /// Shuts an open socket down in both directions and closes it.
    void close();
    /// The same as close.
    void disconnect();
    /// Sleeps up to 5 seconds in steps of 500 ms; returns early once an exit is requested. A status
    /// asked for meanwhile is written after the step in which it came.
    void wait();
    /// Writes the status lines to standard error if an operator asked for them (SIGUSR1) since the
    /// last status: every stream passed on in this run or announced by the current session.
    void writeRequestedStatus();

    // app/options.cpp: the command line.
    /// Declares the options and parses the arguments into the fields. False after printing the
    /// library's error and the help text to standard error. Gives the same result when run again.
    bool initCommandLine() override;
    /// Answers the help request and checks stream IDs, time window and address. False after
    /// printing the help text or reporting the bad parameter.
    bool validateParameters() override;
    /// Fills host, port, user, password and useSSL from [[varn|varns]://][user:pass@]host[:port].
    /// False for an unknown scheme, a bad port or an empty host.
    bool parseURL(std::string url);

    // app/requests.cpp: the requests, the stream file, and the session table's callbacks.
    /// Session table callback: drops the item's route, and the packet loop's current item when it is
    /// the one removed.
    void itemAboutToBeRemoved(SessionTableItem *item);
    /// Session table callback: sets the item's userData (the unpack mark) when a request covering
    /// its stream names a LOC.CHA pattern that matches it, then makes the route of its request ID.
    void itemAdded(SessionTableItem *item);
    /// The first request, in order of addition, whose pattern matches `streamID`; null when none.
    /// One lookup, then linear in the wildcard requests added before the exact one.
    Request *findRequest(const std::string &streamID) const;
    /// Adds the request net.sta.loc.cha or updates the window and resumed flag of the existing one;
    /// `unpackChannels` is taken only when the request is created. Always true.
    bool addRequest(const std::string &net, const std::string &sta, const std::string &loc,
                    const std::string &cha, const Time &start, const Time &end,
                    const std::vector<std::string> &unpackChannels, bool resumed);
    /// Adds the requests of a stream file. False when it cannot be opened or a line holds a bad
    /// stream ID; requests of earlier lines stay.
    bool readStreams(const std::string &path);
    /// Warns, naming the file and line, about a stream file line that reads but is likely a slip: an
    /// empty channel list, a comment after the stream ID, a pattern that is not LOC.CHA, lower-case
    /// letters in the stream ID. `tokens` and `channels` are the line's as readStreams split them.
    void warnStreamLine(const std::string &path, int lineNumber, const std::vector<std::string> &tokens,
                        const std::vector<std::string> &channels) const;

    // app/handshake.cpp: opening a session.
    /// Opens a session unless the socket is still open: re-requests the last session's streams from
    /// their last forwarded end time, connects (retrying every 5 s), sends the request block and
    /// checks the answer. False when the server refuses or an exit is requested while connecting;
    /// the socket may then still be open.
    bool handshake();

    // app/packetloop.cpp: the packet loop, and the records it passes on.
    /// The packet loop: keeps a session open, reads and dispatches packets, reconnects 5 s after a
    /// lost connection. True once an exit is requested (signal, end of data, broken SeedLink link);
    /// false when the handshake gives up.
    bool run() override;
    /// Passes a miniSEED record of currentID's stream on (Forwarding::mseed) and moves the stream on
    /// as the result allows: the status counts it, its end time becomes the journal state and the
    /// resume point. True when the record counts as forwarded; a broken output also requests exit
    /// code 1.
    bool storeMSEEDPacket(MSEEDDataRecord &record);

protected:
    // app/app.cpp
    /// Requests, from its stored time on, every journal stream that an existing request covers.
    void resumeStates();

    // What the steps of app/handshake.cpp and app/packetloop.cpp lead to.
    /// What a step of the handshake or the packet loop leads to.
    enum class Outcome {
        Proceed,    ///< go on with the session
        GiveUp,     ///< end the handshake with false
        Reconnect,  ///< close the connection, wait 5 s and connect again
        Exit,       ///< an exit was requested: end the loop with true
    };

    // app/handshake.cpp
    /// Re-adds every stream of the last session as a resumed request and empties the session table.
    void carryOverSession();
    /// Connects, retrying every 5 s; false when an exit is requested first.
    bool connectServer();
    /// Writes the request block to the socket.
    void sendRequestBlock();
    /// Reads and judges the server's answer to the request block.
    Outcome readAnswer();
    /// An answer that did not come whole: Exit when an exit cut it short, else said (once while it
    /// stays so) and Reconnect.
    Outcome unfinishedHandshake();

    // app/packetloop.cpp
    /// The end of a stream list: the first of a session says the session (its first, or back after
    /// a loss) and the requests that no announced stream matches.
    void streamListEnded();
    /// Why the session's data ended, in words, from the socket buffer's end reason.
    std::string lossReason() const;
    /// The requests, in order of addition, that no stream of the current session matches.
    std::vector<const Request *> unmatchedRequests() const;

    // app/check.cpp
    /// The check mode's run: one connect, the request block, the answer and the first stream list,
    /// data packets skipped; then every request with the streams announced for it. True when the
    /// server took the request block and announced a stream for every request; false with the reason.
    bool checkConfiguration();
    /// The inner level of the loop: the packets of one session until it ends or an exit is requested.
    Outcome readPackets();
    /// Hands the lines of a response packet to the session table.
    Outcome handleResponsePacket(const PacketHeader &header);
    /// Reads one response line into lineBuffer from a payload of which `payloadLeft` bytes are still
    /// to come (negative: unknown); `taken` as readResponseLine gives it.
    LineResult readLine(int payloadLeft, int &taken);
    /// Decodes a data packet and forwards its record; a forwarded record advances its stream. A
    /// record for which memory runs out is skipped (said once per stream) and moves nothing.
    void handleDataPacket(const PacketHeader &header);
    /// Reads the record of a data packet of `size` bytes of `route`'s stream by its packet type and
    /// forwards it; a miniSEED record longer than libmseed reads is skipped unread (said once per
    /// stream).
    void handleRecord(Route &route, int id, int32_t size);
    /// The route of the packet's request ID, whose item and ID become currentItem and currentID; null
    /// for an ID the session does not know.
    Route *lookUp(const PacketHeader &header);
    /// Reads the 12-byte start time of a RAW payload of `size` bytes of `item`'s stream into `record`,
    /// with the stream's sampling frequency and sample type from `format`. False (reported) when there
    /// is none.
    bool readRawTime(const SessionTableItem &item, const Route::RawFormat &format, int32_t size,
                     RawDataRecord &record);
    /// Reads the time (readRawTime) and the samples of a RAW payload of `size` bytes under request
    /// ID `id` into `record`, and passes them on (Forwarding::raw) in pieces of at most 1000 as they
    /// arrive, so that memory does not follow the size a packet announces; those that repeats holds
    /// back are left out, and a record of none but those is held back (counted). In dump mode nothing
    /// is sent (said once per stream). Once all are sent the stream moves on as for any record; a
    /// broken output requests exit code 1.
    void forwardRawSamples(Route &route, int id, int32_t size, RawDataRecord &record);
    /// Reads a miniSEED payload of `size` bytes; false (reported) when the record did not arrive whole.
    bool readMSEEDRecord(const SessionTableItem &item, int32_t size, MSEEDDataRecord &record);
    /// True when the record of `route`'s stream, under request ID `id`, is one passed on before the
    /// stream was asked for again (repeats says so, asked only while the route is armed): it is held
    /// back, and counted for the stream.
    bool repeated(Route &route, int id, const DataRecord &record);
    /// Counts a record of `item`'s stream held back as passed on before.
    void heldBack(const SessionTableItem &item);
    /// Counts a record that `result` says was passed on in its route's tally, and moves the route's
    /// stream on when its end time may be believed; exit code 1 for a broken output. True when the
    /// record counts as forwarded.
    bool passedOn(Route &route, Forwarding::Result result, const DataRecord &record);
    /// Moves `route`'s stream on to `end`, the end of a forwarded record counted in its route: the
    /// journal state, and with it the resume point that the route hands its item at the session's
    /// end. An invalid end, or one that the journal refuses (further ahead of the clock than its
    /// threshold), moves neither; a valid one is the stream's last end in the status either way.
    void advanceState(Route &route, const Time &end);
    // The state, which the files above share.
    std::string host;
    uint16_t port;
    /// host:port (an IPv6 host in brackets), as the log names the server; set by init.
    std::string serverAddress;
    std::string user;
    std::string password;
    bool useSSL;
    std::string input;
    /// Stream ID to the end time of the last record passed on; read, noted and written by `journal`.
    StateTable states;
    /// Empty: no journal file.
    std::string journalFile;
    /// From add-stream, in command-line order.
    std::vector<std::string> streamIDs;
    /// The connection; made by init, not yet connected.
    std::shared_ptr<Socket> socket;
    SessionTable sessionTable;
    /// Stream ID pattern to request; owns the requests.
    std::map<std::string, std::shared_ptr<Request>> requests;
    /// The same requests in order of first addition; not owning.
    std::vector<Request *> requestList;
    bool dump;
    bool archive;
    bool outOfOrder;
    /// Every byte from the server is read through it; commands are written to the socket directly.
    socketbuf<Socket, 512> socketBuf;
    /// One response line.
    char lineBuffer[200];
    /// Request ID of the last data packet looked up; -1 for none.
    int currentID;
    /// The item of currentID; null when that ID is unknown.
    SessionTableItem *currentItem;
    /// The byte buffer that each data record borrows while its packet is handled; keeps the capacity
    /// of the records before it (up to 64 KiB), its content means nothing between packets.
    DataRecord::Buffer recordBytes;
    /// Start time of the last RAW packet as read from the wire.
    int64_t rawSeconds;
    int32_t rawMicroseconds;
    std::string streamFile;
    /// Requested window; null when not given.
    Time startTime;
    Time endTime;
    std::string beginText;
    std::string endText;
    uint32_t verbosity;
    /// Seconds.
    float maxTimeDiff;
    /// maxTimeDiff as a span: how far ahead of the clock an end time may lie to be noted.
    TimeSpan endTimeThreshold;
    /// Seconds without a byte from the server after which a session counts as lost; 0: never.
    uint32_t dataTimeout;
    /// Check mode: one session to see the requests answered, nothing passed on.
    bool check;
    /// Descriptor 63 is the plugin channel: not in dump or check mode, which leave it alone.
    bool usesChannel() const { return !dump && !check; }
    /// The version was asked for and printed: the start ends there, with status 0.
    bool versionShown;
    /// The current session's stream list has ended once and been reported.
    bool sessionAnnounced;
    /// Resumed requests in the last request block.
    size_t resumedRequests;
    /// Steady seconds at which the last session was lost; negative before the first loss.
    double lostAt;
    /// Steady seconds at which the plugin started, from which the status gives its uptime.
    double startedAt;
    /// Set once a stream file line names channels to unpack.
    bool hasUnpackChannels;
    std::shared_ptr<boost::program_options::options_description> optionsDescription;
    boost::program_options::variables_map variablesMap;
    /// The requests whose pattern holds '*' or '?', in order of addition; not owning. Any other
    /// request matches only its own key, so an exact lookup in `requests` answers for those.
    std::vector<Request *> wildcardRequests;
    /// Init read the journal, or found none to read: done writes the journal back only then.
    bool statesLoaded;
    /// Reads and writes `states` at `journalFile`, noting end times within `endTimeThreshold`.
    Journal journal;
    /// The plugin channel as the journal gauges it, made by init unless in dump mode.
    std::unique_ptr<ChannelGauge> channelGauge;
    /// Holds back, for each request ID of the session, the records of its stream that were passed on
    /// before: armed with the stream's state when the server announces it.
    RepeatFilter repeats;
    /// What the status lines report; fed by the packet loop.
    StatusReport status;
    /// The conditions that can repeat per record or packet, said once per stream and counted; the
    /// journal counts its own there too.
    ConditionLog conditions;
    /// One route per request ID of the session, made and dropped with the session table's items:
    /// what a record of the ID needs on its way.
    RouteTable routes;
    /// Passes the records on to the plugin channel or standard output.
    Forwarding forwarding;
};

}  // namespace VARN
}  // namespace Orvik
