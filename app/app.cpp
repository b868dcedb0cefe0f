// Construction of the plugin's application object and the order of its start-up and shut-down.
#include "app/app.h"

#include "app/hidepassword.h"
#include "app/status/statusrequest.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "client/sleep.h"
#include "client/steadyclock.h"
#include "client/streamid.h"
#include "client/wildcard.h"
#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

App::App(int argc, char **argv)
    : Application(argc, argv),
      host("localhost"),
      port(18002),
      useSSL(false),
      dump(false),
      archive(false),
      outOfOrder(true),
      lineBuffer(),
      currentID(-1),
      currentItem(nullptr),
      rawSeconds(0),
      rawMicroseconds(0),
      verbosity(0),
      maxTimeDiff(86400.0f),
      dataTimeout(DefaultDataTimeout),
      check(false),
      versionShown(false),
      sessionAnnounced(false),
      resumedRequests(0),
      lostAt(-1),
      startedAt(monotonicSeconds()),
      hasUnpackChannels(false),
      statesLoaded(false),
      journal(states, journalFile, endTimeThreshold),
      routes(status),
      forwarding(dump, conditions) {
    journal.setConditions(&conditions);
    journal.setSettle([this] { routes.settle(); });
    installStatusRequest();
    sessionTable.setItemAddedFunc([this](SessionTableItem *item) { itemAdded(item); });
    sessionTable.setItemAboutToBeRemovedFunc([this](SessionTableItem *item) { itemAboutToBeRemoved(item); });
}

App::~App() = default;

bool App::init() {
    if (!Application::init()) {
        // The version asked for is an answer, not a failed start.
        if (versionShown) exitCode = 0;
        return false;
    }
    if (!validateParameters()) return false;
    // Nothing reads the arguments again: the password leaves the command line that others can see.
    hideArgumentPassword(argc, argv, input);

    serverAddress =
        (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + std::to_string(port);
    endTimeThreshold = TimeSpan(double(maxTimeDiff));
    installLogWriters(verbosity);
    VARN_INFO("varn_plugin %s", VARN_VERSION);
    // A stop asked for while the plugin starts ends it as one asked for while it runs: quietly, with
    // status 0. Init then reports success, and run returns at once on the exit flag. Checked before
    // the channel, which the stop has taken away.
    if (exitRequested) return true;

    // Without a channel nothing could be passed on. Checked before the journal is read, so that the
    // failed start leaves it as it was: this run has acquired nothing to note there.
    if (usesChannel() && check_plugin_channel() != 0) {
        if (reportBrokenLink(-1, errno)) exit(1);
        return false;
    }

    // A refused journal or one that another plugin holds is left as it is: done must not write it.
    // A check reads the journal only: it takes no lock and writes nothing.
    if (!journalFile.empty() && !check && !journal.open()) return false;
    if (usesChannel()) {
        // A status asked for while a write waits for SeedLink to read is written during the wait; the
        // record in flight goes on afterwards with the same bytes.
        set_plugin_wakeup(
            statusRequestDescriptor(), [](void *app) { static_cast<App *>(app)->writeRequestedStatus(); },
            this);
        channelGauge = std::make_unique<DescriptorGauge>(PluginChannelFd, plugin_bytes_written);
        journal.setChannel(channelGauge.get());
    }
    // A journal that is there but cannot be read whole holds states that a write would lose.
    if (!journalFile.empty() && journal.read() == JournalText::ReadStatus::Refused) return false;
    statesLoaded = !check;

    if (!startTime.valid()) startTime = Time::GMT();
    VARN_INFO("Recovered %d states", int(states.size()));

    if (!streamFile.empty() && !readStreams(streamFile)) return false;
    for (const std::string &streamID : streamIDs) {
        const std::vector<std::string> parts = splitAtEveryDot(streamID);
        addRequest(parts[0], parts[1], parts[2], parts[3], startTime, endTime, {}, false);
    }
    resumeStates();
    if (exitRequested) return true;

    if (requestList.empty()) {
        VARN_DEBUG("No requests given, nothing to do");
        if (streamFile.empty())
            LogError("No streams to request: give them with -A or in a stream file (-f)");
        else
            LogError("No streams to request: %s holds none, and none is given with -A", streamFile.c_str());
        return false;
    }

    socket = useSSL ? std::make_shared<SSLSocket>() : std::make_shared<Socket>();
    socketBuf.setSocket(socket.get());
    // A status asked for while a read waits for the server is written at once; an exit request ends
    // the wait (its handling closes the socket as well).
    socket->setWakeup(statusRequestDescriptor(), [this] {
        writeRequestedStatus();
        return !exitRequested;
    });
    // A SeedLink server that has gone while the streams are quiet leaves no write to fail: the
    // channel itself tells, while the plugin waits for data, and the plugin ends as on a failed write.
    // A channel that an exit has stopped says the same, and nothing is reported then.
    if (usesChannel()) {
        socket->setWatch(PluginChannelFd, [this] {
            if (exitRequested) return false;
            if (check_plugin_channel() == 0) return true;
            if (reportBrokenLink(-1, errno)) exit(1);
            return false;
        });
    }
    return true;
}

void App::exit(int code) {
    Application::exit(code);
    if (socket && socket->isValid()) socket->close();
    if (!dump) stop_plugin_channel();
}

void App::done() {
    disconnect();
    Application::done();
    conditions.sayTotals();
    if (statesLoaded) journal.write();
}

void App::close() {
    if (!socket || !socket->isValid()) return;
    socket->shutdown();
    socket->close();
}

void App::disconnect() { close(); }

void App::wait() {
    for (int i = 0; i < 10 && !exitRequested; ++i) {
        sleepMicroseconds(500000);
        writeRequestedStatus();
        conditions.tick();
    }
}

void App::writeRequestedStatus() {
    if (!takeStatusRequest()) return;
    routes.flush();
    const std::string channel = channelGauge
                                    ? formatLine("%llu bytes wait in the channel",
                                                 static_cast<unsigned long long>(channelGauge->unread()))
                                    : std::string("no channel");
    writeLogLine(LL_INFO,
                 formatLine("status: at %s, server %s, up %.0f s, %llu bytes received, %s",
                            Time::GMT().iso().c_str(), serverAddress.c_str(), monotonicSeconds() - startedAt,
                            static_cast<unsigned long long>(socketBuf.bytesReceived()), channel.c_str())
                     .c_str());
    for (const auto &entry : sessionTable) status.known(entry.second.streamID);
    for (const std::string &line : status.report()) writeLogLine(LL_INFO, line.c_str());
    for (const std::string &line : conditions.statusLines()) writeLogLine(LL_INFO, line.c_str());
    if (!sessionAnnounced) return;
    std::string unmatched;
    for (const Request *request : unmatchedRequests())
        unmatched += (unmatched.empty() ? "" : ", ") + request->streamID;
    if (!unmatched.empty())
        writeLogLine(
            LL_INFO,
            formatLine("status: requests without an announced stream: %s", unmatched.c_str()).c_str());
}

void App::setStreamState(const std::string &streamID, const Time &endTime) {
    journal.note(streamID, endTime);
}

void App::resumeStates() {
    // A request is covered when an exact lookup or one of the wildcard requests matches, which is what
    // searching requestList in order would find: the requests added here are concrete unless the
    // journal itself holds a pattern, and then the wildcard list grows with them.
    const auto covered = [this](const std::string &streamID) {
        if (requests.count(streamID) != 0) return true;
        for (const Request *request : wildcardRequests)
            if (matchWildcard(request->streamID, streamID)) return true;
        return false;
    };
    journal.resume(covered, [this](const std::string &streamID, const Time &end) {
        const std::vector<std::string> parts = splitAtEveryDot(streamID);
        addRequest(parts[0], parts[1], parts[2], parts[3], end, Time::Null, {}, true);
    });
}

}  // namespace VARN
}  // namespace Orvik
