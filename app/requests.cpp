// The set of requested streams: adding requests, the stream file, lookup, and the unpack marks
// that the session table's callbacks set on the streams the server opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string.hpp>
#include <cstdio>
#include <memory>

#include "app/app.h"
#include "client/logwriters.h"
#include "client/streamid.h"
#include "client/wildcard.h"

namespace Orvik {
namespace VARN {

namespace {

// A stream file line longer than this is no stream ID with its channels: it is refused as a bad
// line, so that a file without line ends cannot fill the memory.
constexpr size_t MaxStreamLineBytes = 4096;

// Reads one line, without its '\n', keeping no more than MaxStreamLineBytes of it; `tooLong` tells
// that there was more. False at the end of the file (a last line without '\n' is read as well).
bool readStreamLine(FILE *file, std::string &line, bool &tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (int c; (c = getc_unlocked(file)) != EOF;) {
        any = true;
        if (c == '\n') return true;
        if (line.size() < MaxStreamLineBytes)
            line.push_back(char(c));
        else
            tooLong = true;
    }
    return any;
}

bool matchesAny(const std::vector<std::string> &patterns, const std::string &text) {
    for (const std::string &pattern : patterns)
        if (matchWildcard(pattern, text)) return true;
    return false;
}

}  // namespace

bool App::addRequest(const std::string &net, const std::string &sta, const std::string &loc,
                     const std::string &cha, const Time &start, const Time &end,
                     const std::vector<std::string> &unpackChannels, bool resumed) {
    const std::string key = net + "." + sta + "." + loc + "." + cha;
    std::shared_ptr<Request> &request = requests[key];
    if (!request) {
        request = std::make_shared<Request>();
        request->streamID = key;
        request->unpackChannels = unpackChannels;
        request->position = requestList.size();
        requestList.push_back(request.get());
        if (hasWildcard(key)) wildcardRequests.push_back(request.get());
    }
    request->startTime = start;
    request->endTime = end;
    request->resumed = resumed;
    return true;
}

bool App::readStreams(const std::string &path) {
    // Opened without waiting: a FIFO without a writer would hold open for ever. Only a regular file
    // is read; a device or a FIFO may never end, and a folder holds no lines.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LogError("Failed to open streams from file %s", path.c_str());
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        LogError("Stream file %s is not a regular file", path.c_str());
        return false;
    }
    const std::unique_ptr<FILE, int (*)(FILE *)> file(fdopen(fd, "r"), fclose);
    if (!file) {
        ::close(fd);
        LogError("Failed to open streams from file %s", path.c_str());
        return false;
    }

    std::string line;
    bool tooLong = false;
    for (int lineNumber = 1; readStreamLine(file.get(), line, tooLong); ++lineNumber) {
        // A file saved with CRLF line ends reads as if it had LF alone.
        if (!tooLong && !line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') continue;

        std::vector<std::string> tokens;
        boost::split(tokens, line, boost::is_any_of(" "));
        std::vector<std::string> channels;
        if (tokens.size() >= 2) {
            boost::split(channels, tokens[1], boost::is_any_of(","));
            for (std::string &channel : channels) boost::trim(channel);
            hasUnpackChannels = true;
        }

        const std::vector<std::string> parts = splitAtEveryDot(tokens[0]);
        if (tooLong || parts.size() != 4 || hasControlCharacter(tokens[0])) {
            LogError("%s:%d: wrong id: expected four items separated by .", tokens[0].c_str(), lineNumber);
            return false;
        }
        warnStreamLine(path, lineNumber, tokens, channels);
        addRequest(parts[0], parts[1], parts[2], parts[3], startTime, endTime, channels, false);
    }
    return true;
}

void App::warnStreamLine(const std::string &path, int lineNumber, const std::vector<std::string> &tokens,
                         const std::vector<std::string> &channels) const {
    const char *file = path.c_str();
    const std::string &streamID = tokens[0];
    if (std::any_of(streamID.begin(), streamID.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        LogWarning("%s:%d: %s holds lower-case letters; stream IDs are compared as written", file, lineNumber,
                   streamID.c_str());
    if (tokens.size() < 2) return;
    if (!tokens[1].empty() && tokens[1][0] == '#') {
        LogWarning("%s:%d: '%s' after %s is taken as its channel list, not as a comment", file, lineNumber,
                   tokens[1].c_str(), streamID.c_str());
        return;
    }
    if (std::all_of(channels.begin(), channels.end(), [](const std::string &c) { return c.empty(); })) {
        LogWarning("%s:%d: empty channel list after %s (two blanks?): nothing of it is unpacked", file,
                   lineNumber, streamID.c_str());
        return;
    }
    for (const std::string &channel : channels)
        if (splitAtEveryDot(channel).size() != 2)
            LogWarning("%s:%d: channel pattern '%s' is not LOC.CHA and matches nothing", file, lineNumber,
                       channel.c_str());
}

App::Request *App::findRequest(const std::string &streamID) const {
    // A request without wildcards matches only its own key; of the wildcard ones, only those added
    // before it can come first. A reconnect asks this for every stream of the session.
    const auto exact = requests.find(streamID);
    Request *const own = exact != requests.end() ? exact->second.get() : nullptr;
    for (Request *request : wildcardRequests) {
        if (own && request->position > own->position) break;
        if (matchWildcard(request->streamID, streamID)) return request;
    }
    return own;
}

void App::itemAdded(SessionTableItem *item) {
    if (hasUnpackChannels) {
        const std::string channel = item->loc + "." + item->cha;
        const auto covers = [&](const Request &request) {
            return matchesAny(request.unpackChannels, channel);
        };
        // A pattern without wildcards matches only its own key, so of those only the exact one counts.
        const auto exact = requests.find(item->streamID);
        bool marked = exact != requests.end() && covers(*exact->second);
        for (auto it = wildcardRequests.begin(); !marked && it != wildcardRequests.end(); ++it)
            marked = matchWildcard((*it)->streamID, item->streamID) && covers(**it);
        if (marked) item->userData = item;
    }
    routes.make(*item);
    // An ID that no packet header carries has no route, and no records to hold back.
    Route *route = routes.find(item->requestID);
    if (!route) return;
    // Asked for again, the stream comes from before the end of its last record passed on.
    const auto state = states.find(routes.journalKey(item->requestID));
    const Time passedOn = state != states.end() ? state->second : Time();
    repeats.arm(item->requestID, passedOn);
    route->armed = passedOn.valid();
}

void App::itemAboutToBeRemoved(SessionTableItem *item) {
    routes.drop(item->requestID);
    if (item != currentItem) return;
    currentItem = nullptr;
    currentID = -1;
}

}  // namespace VARN
}  // namespace Orvik
