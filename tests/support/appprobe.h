// The plugin's application object built from a test's argument list, with its state open to the
// test.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace Orvik {
namespace VARN {
namespace Testing {

/// Holds the argument vector for the lifetime of the App that points at it.
struct Arguments {
    explicit Arguments(const std::vector<std::string> &args);
    std::vector<std::string> texts;
    std::vector<char *> pointers;
};

class AppProbe : private Arguments, public App {
public:
    /// `args` without the program name. Puts /dev/null on descriptor 63 unless a plugin channel is
    /// there already.
    explicit AppProbe(const std::vector<std::string> &args);

    using App::advanceState;
    using App::archive;
    using App::carryOverSession;
    using App::conditions;
    using App::currentID;
    using App::currentItem;
    using App::dump;
    using App::endTime;
    using App::endTimeThreshold;
    using App::hasUnpackChannels;
    using App::host;
    using App::input;
    using App::journal;
    using App::journalFile;
    using App::maxTimeDiff;
    using App::outOfOrder;
    using App::password;
    using App::port;
    using App::repeated;
    using App::repeats;
    using App::requestList;
    using App::requests;
    using App::resumeStates;
    using App::routes;
    using App::sessionTable;
    using App::socket;
    using App::socketBuf;
    using App::startTime;
    using App::states;
    using App::status;
    using App::streamFile;
    using App::streamIDs;
    using App::user;
    using App::useSSL;
    using App::verbosity;

    /// The argument texts, the program name first, as the App may have changed them.
    const std::vector<std::string> &arguments() const { return texts; }
    int code() const { return exitCode; }
    bool exiting() const { return exitRequested; }
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
