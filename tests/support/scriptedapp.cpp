// The application object over a scripted server.
#include "tests/support/scriptedapp.h"

#include <gtest/gtest.h>

#include "tools/varn_sim/protocol.h"

namespace Orvik {
namespace VARN {
namespace Testing {

ScriptedApp::ScriptedApp(const std::vector<std::string> &args)
    : AppProbe(args), server(std::make_shared<ScriptedSocket>(false)) {
    EXPECT_TRUE(init()) << "init refused the test's command line";
    // Must follow init(), which makes a socket of its own. The pointer is shared, so the test
    // scripts through server the same socket that the application reads.
    socket = server;
}

SessionTableItem *ScriptedApp::announce(int id, const std::string &streamID, const std::string &description) {
    // Feeds the table a whole announcement, from REQUESTS to END, line by line. The expectations
    // do not stop the test, so the caller may get null from the lookup below.
    for (const std::string &line :
         {std::string("REQUESTS"), Sim::announceLine(id, streamID, description), std::string("END")})
        EXPECT_EQ(sessionTable.handleResponse(line.data(), int(line.size())), SessionTable::ResponseHandled)
            << line;
    SessionTableItem *item = sessionTable.findItem(id);
    EXPECT_NE(item, nullptr) << streamID;
    return item;
}

std::string statusOK() { return Sim::responseLine("STATUS OK"); }

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
