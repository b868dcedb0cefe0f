/*
 * Turns the lines of a request block into a RequestBlock, one feed() call per line. The parser's
 * state decides which lines are acceptable: AUTH at most once and only before BEGIN REQUEST, and a
 * TIME line directly after each STREAM ADD. The block is ready for use once feed() returns
 * Complete. Complete and Malformed are both final, and later calls return the same result without
 * counting the line.
 */
#include "tools/varn_sim/request.h"

#include <boost/algorithm/string.hpp>

#include "client/datetime.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// The word matches in any letter case; `rest` keeps the case it was sent in and is set only on a
// match.
bool startsWith(const std::string &line, const char *word, std::string &rest) {
    size_t n = std::char_traits<char>::length(word);
    if (line.size() < n || !boost::iequals(line.substr(0, n), word)) return false;
    rest = line.substr(n);
    return true;
}

}  // namespace

int64_t utcMicroseconds(int year, int month, int day, int hour, int minute, int second) {
    // Widening before the multiplication keeps the product in 64 bits: 1970,1,2,0,0,0 is 86400
    // seconds, or 86400000000 microseconds.
    return static_cast<int64_t>(Time(year, month, day, hour, minute, second, 0).seconds()) * 1000000;
}

bool parseRequestTime(const std::string &text, int64_t &us) {
    us = 0;
    if (text.empty()) return true;
    std::vector<std::string> parts;
    boost::split(parts, text, boost::is_any_of(","));
    if (parts.size() != 6) return false;
    long v[6];
    for (int i = 0; i < 6; ++i) {
        // Six digits at most keep std::stol in range, and the digit test rules out signs and
        // blanks.
        if (parts[i].empty() || parts[i].size() > 6 ||
            parts[i].find_first_not_of("0123456789") != std::string::npos)
            return false;
        v[i] = std::stol(parts[i]);
    }
    // Second 60 passes, as in a leap second, and day 31 passes in every month; both roll over in
    // the conversion.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return false;
    us = utcMicroseconds(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                         static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]));
    return true;
}

RequestParser::Result RequestParser::fail(const std::string &why) {
    state = Done;
    // The count already includes the failing line, so lines are numbered from 1. This text is
    // never empty, which is how feed() tells a failed block from a complete one afterwards.
    reason = "line " + std::to_string(count) + ": " + why;
    return Malformed;
}

RequestParser::Result RequestParser::feed(const std::string &line) {
    if (state == Done) return reason.empty() ? Complete : Malformed;
    ++count;
    std::string rest;
    if (state == AfterStream) {
        if (!startsWith(line, "TIME ", rest)) return fail("expected TIME after STREAM ADD");
        size_t colon = rest.find(':');
        StreamRequest &stream = request.streams.back();
        int64_t end = 0;
        if (colon == std::string::npos || !parseRequestTime(rest.substr(0, colon), stream.start) ||
            !parseRequestTime(rest.substr(colon + 1), end))
            return fail("invalid TIME, expected Y,M,D,h,m,s:Y,M,D,h,m,s with either side empty");
        // An empty end reads as 0 and leaves the OpenEnd that STREAM ADD stored.
        if (end) stream.end = end;
        state = InBlock;
        return More;
    }
    if (state == BeforeBegin) {
        if (startsWith(line, "AUTH ", rest) && !request.hasAuth) {
            size_t blank = rest.find(' ');
            if (blank == std::string::npos) return fail("AUTH needs a user and a password");
            request.hasAuth = true;
            request.user = rest.substr(0, blank);
            // Everything after the first blank belongs to the password, further blanks included.
            request.password = rest.substr(blank + 1);
            return More;
        }
        if (!boost::iequals(line, "BEGIN REQUEST")) return fail("expected BEGIN REQUEST");
        state = InBlock;
        return More;
    }
    if (boost::iequals(line, "REALTIME OFF")) {
        request.realtime = false;
    } else if (boost::iequals(line, "OUTOFORDER ON") || boost::iequals(line, "OUTOFORDER OFF")) {
        request.outOfOrder = boost::iequals(line, "OUTOFORDER ON");
    } else if (startsWith(line, "STREAM ADD ", rest)) {
        if (rest.empty() || rest.find(' ') != std::string::npos)
            return fail("STREAM ADD needs one stream ID");
        request.streams.push_back(StreamRequest{rest, 0, OpenEnd});
        state = AfterStream;
    } else if (boost::iequals(line, "END")) {
        state = Done;
        return Complete;
    } else {
        return fail("unknown request line");
    }
    return More;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
