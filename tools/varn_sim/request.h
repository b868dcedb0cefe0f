// The request block a client sends after connecting: optional AUTH, BEGIN REQUEST, REALTIME OFF,
// OUTOFORDER ON/OFF, pairs of STREAM ADD and TIME lines, END; read one line at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/varn_sim/stream.h"

namespace Orvik {
namespace VARN {
namespace Sim {

struct StreamRequest {
    std::string pattern;  ///< NET.STA.LOC.CHA with '*' and '?'
    int64_t start = 0;    ///< microseconds since 1970; 0 when the TIME line gives none
    int64_t end = OpenEnd;
};

struct RequestBlock {
    bool hasAuth = false;
    std::string user;
    std::string password;
    bool realtime = true;    ///< false after REALTIME OFF
    bool outOfOrder = true;  ///< OUTOFORDER ON or OFF; accepted, the simulator sends in time order anyway
    std::vector<StreamRequest> streams;
};

class RequestParser {
public:
    enum Result { More, Complete, Malformed };

    /// Takes the next line without its line feed. After Complete or Malformed the parser takes no
    /// more lines; `error()` then says what was wrong.
    Result feed(const std::string &line);

    const RequestBlock &block() const { return request; }
    const std::string &error() const { return reason; }
    int lines() const { return count; }

private:
    enum State { BeforeBegin, InBlock, AfterStream, Done };

    Result fail(const std::string &why);

    State state = BeforeBegin;
    RequestBlock request;
    std::string reason;
    int count = 0;
};

/// Microseconds since 1970 of a UTC calendar time; fields out of range roll over as timegm does.
int64_t utcMicroseconds(int year, int month, int day, int hour, int minute, int second);

/// Reads the start or end of a TIME line, "Y,M,D,h,m,s" in UTC or empty (0); false when malformed.
bool parseRequestTime(const std::string &text, int64_t &us);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
