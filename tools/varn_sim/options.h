// The simulator's command line: where it listens, what it serves, and which faults it injects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/varn_sim/streamdefinition.h"

namespace Orvik {
namespace VARN {
namespace Sim {

/// Faults injected on purpose; each is off by default.
struct Faults {
    int connection = 0;                ///< the connection number they apply to; 0 for every one
    int64_t cutAfter = -1;             ///< cut the connection after this many bytes sent; -1 never
    int64_t afterPackets = 0;          ///< data packets sent before the packet faults below
    std::string answer = "STATUS OK";  ///< the line that answers the request block
    bool unknownID = false;            ///< a data packet for a request ID no stream has
    bool emptyLine = false;            ///< an empty response line
    bool longLine = false;             ///< a response line longer than 199 characters
    bool fatalResponse = false;        ///< a response line the client must reject
    bool negativeSize = false;         ///< a data packet header with size -1 and no payload
    bool hugeSize = false;             ///< a data packet header with size 2^31-1, then the connection ends
    bool shortPacket = false;          ///< half a record where the header promised all, then the end

    bool appliesTo(int number) const { return connection == 0 || connection == number; }
    /// True when one of the packet faults is set.
    bool anyPacketFault() const;
};

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 18002;
    std::string certFile, keyFile;  ///< both set: TLS
    std::string user, password;     ///< both set: AUTH required
    std::string requestLog;
    std::vector<StreamDefinition> streams;
    std::string replayFile;
    int64_t begin = 0;    ///< microseconds since 1970 where generated data starts; 0: when requested
    int64_t records = 0;  ///< records per stream before it ends; 0: no limit
    bool flood = false;
    bool bigEndian = false;
    int64_t paceMs = 0;  ///< milliseconds to wait after each data packet; 0 none
    bool verbose = false;
    Faults faults;
};

enum class ParseResult { Run, Exit, Fail };

/// Fills `options` from the command line. Exit after printing the help, Fail after printing what is
/// wrong (both on standard error, so that standard output carries only the port).
ParseResult parseOptions(int argc, char **argv, Options &options);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
