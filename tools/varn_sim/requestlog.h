// The request log: every line of every request block received, prefixed with the number of the
// connection it came on, so that tests can check what a client asked for and when it reconnected.
#pragma once

#include <cstdio>
#include <string>

namespace Orvik {
namespace VARN {
namespace Sim {

class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;

    /// Opens (truncates) `path`; false (logged) when it cannot be written.
    bool open(const std::string &path);

    /// Appends "<connection> <line>" and flushes; the password of an AUTH line is written as "***".
    /// Does nothing while no file is open.
    void write(int connection, const std::string &line);

private:
    std::FILE *file = nullptr;
};

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
