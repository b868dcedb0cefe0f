// The password of the server address appears in nothing the plugin writes: not on standard error or
// standard output, not on the plugin channel, not in the journal, at every verbosity, in dump mode,
// over TLS and when the server refuses the login. The plugin runs against varn_sim over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/pluginprocess.h"
#include "tests/support/process.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"
#include "tests/support/testcerts.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::TempDir;

const std::string User = "operator";
const std::string Password = "Pw-7fQz2";

struct PluginRun {
    std::string name;
    std::vector<std::string> options;  ///< besides the address, the streams, the window and the journal
    bool tls;
    std::string password;  ///< the one in the address
    int status;
    std::string shows;  ///< a text on standard error that proves how far the run got
};

/// Every place a run of the plugin can write to, with what the server saw.
struct Outputs {
    Testing::ProcessResult process;
    std::string channel, journal, serverLog, requestLog;
};

Outputs runPlugin(const PluginRun &run, const TempDir &dir) {
    Testing::TestCA ca;
    Testing::ServerCertificate server;
    std::vector<std::string> simArguments = {"--user",
                                             User,
                                             "--password",
                                             Password,
                                             "--records",
                                             "3",
                                             "-v",
                                             "--stream",
                                             "XX.STA1..HHZ:100:MSEED",
                                             "--stream",
                                             "XX.STA1..HHN:20:RAW/INT32/20",
                                             "--request-log",
                                             dir.file("requests")};
    if (run.tls) {
        EXPECT_TRUE(Testing::makeTestCertificates(dir.path(), ca, server));
        simArguments.insert(simArguments.end(), {"--cert", server.certFile, "--key", server.keyFile});
    }
    Testing::SimServer sim;
    Outputs outputs;
    if (!sim.start(simArguments, dir.path())) {
        ADD_FAILURE() << "varn_sim did not start: " << sim.errors();
        return outputs;
    }
    const std::string address = std::string(run.tls ? "varns" : "varn") + "://" + User + ":" + run.password +
                                "@127.0.0.1:" + std::to_string(sim.port());
    // bash (which, unlike dash, redirects descriptors above 9) puts the plugin channel into a file; env
    // sets the CA that the plugin trusts.
    std::vector<std::string> command = {
        "/bin/bash",
        "-c",
        "exec \"$@\" 63>\"$0\"",
        dir.file("channel"),
        "/usr/bin/env",
        "SSL_CERT_FILE=" + (run.tls ? ca.certFile() : std::string("/dev/null")),
        Testing::binPath("varn_plugin"),
        "-I",
        address,
        "-A",
        "XX.STA1.*.*",
        "--begin",
        "2024-01-01 00:00:00",
        "-j",
        dir.file("journal")};
    command.insert(command.end(), run.options.begin(), run.options.end());
    outputs.process = Testing::runProcess(command, "", dir.path());
    sim.stop();
    outputs.channel = Testing::readFile(dir.file("channel"));
    outputs.journal = Testing::readFile(dir.file("journal"));
    outputs.serverLog = sim.errors();
    outputs.requestLog = Testing::readFile(dir.file("requests"));
    return outputs;
}

TEST(Password, NoOutputOfThePluginShowsIt) {
    const std::string debug = "Handshaking complete";
    const PluginRun runs[] = {
        {"verbosity 0", {}, false, Password, 0, ""},
        {"verbosity 1", {"-v"}, false, Password, 0, ""},
        {"verbosity 2", {"-vv"}, false, Password, 0, ""},
        {"verbosity 3", {"-vvv"}, false, Password, 0, "Recovered 0 states"},
        {"verbosity 4", {"--verbosity", "4"}, false, Password, 0, debug},
        {"dump mode", {"-vvvv", "--dump"}, false, Password, 0, debug},
        {"TLS", {"-vvvv"}, true, Password, 0, debug},
        {"refused login", {"-vvvv"}, false, "Wrong-9xKp", 1, "Error in handshake, server responds: ERROR:"},
    };
    for (const PluginRun &run : runs) {
        TempDir dir;
        const Outputs out = runPlugin(run, dir);
        EXPECT_EQ(out.process.status, run.status) << run.name << "\n" << out.process.errors;
        EXPECT_NE(out.process.errors.find(run.shows), std::string::npos) << run.name << "\n"
                                                                         << out.process.errors;
        for (const std::string *text :
             {&out.process.errors, &out.process.output, &out.channel, &out.journal, &out.serverLog}) {
            EXPECT_EQ(text->find(run.password), std::string::npos) << run.name << ":\n" << *text;
        }
        // The password did reach the server, in the AUTH line that the request log shows masked.
        EXPECT_NE(out.requestLog.find("AUTH " + User + " ***"), std::string::npos) << run.name;
        if (run.status == 0) {
            const bool dump =
                std::find(run.options.begin(), run.options.end(), "--dump") != run.options.end();
            EXPECT_NE(out.journal.find("XX.STA1..HHZ "), std::string::npos) << run.name;
            EXPECT_FALSE((dump ? out.process.output : out.channel).empty()) << run.name;
        }
    }
}

/// The arguments of a running process as the system shows them to every local user.
std::vector<std::string> commandLineOf(pid_t pid) {
    const std::string text = Testing::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (size_t begin = 0; begin < text.size();) {
        const size_t end = std::min(text.find('\0', begin), text.size());
        args.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return args;
}

// A password with '@', ':' and '%', percent-encoded, over TLS to varn_sim on [::1] with a certificate
// for localhost and ::1: the session runs, and meanwhile the process's command line shows no password.
TEST(Password, ARunningPluginShowsNoPasswordInItsCommandLine) {
    const std::string password = "p@ss:w%rd-7fQz";
    const std::string encoded = "p%40ss%3Aw%25rd-7fQz";
    TempDir dir;
    Testing::TestCA ca;
    Testing::ServerCertificate server;
    ASSERT_TRUE(Testing::makeTestCertificates(dir.path(), ca, server));
    Testing::SimServer sim;
    ASSERT_TRUE(sim.start({"--address", "::1", "--cert", server.certFile, "--key", server.keyFile, "--user",
                           User, "--password", password, "-v", "--stream", "XX.STA1..HHZ:100:MSEED"},
                          dir.path()))
        << sim.errors();
    const std::string address = "varns://" + User + ":" + encoded + "@[::1]:" + std::to_string(sim.port());

    setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
    Testing::PluginProcess plugin;
    const bool started = plugin.start({"-vvvv", "-I", address, "-A", "XX.STA1.*.*", "-j", dir.file("journal"),
                                       "--begin", (Time::GMT() - TimeSpan(60.0)).toString("%F %T")},
                                      dir.path());
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(started);
    // A minute of data from the past reaches the plugin at once.
    ASSERT_TRUE(Testing::eventually([&] {
        return plugin.process.errors().find("published record") != std::string::npos;
    })) << plugin.process.errors()
        << sim.errors();

    const std::vector<std::string> shown = commandLineOf(plugin.process.id());
    ASSERT_EQ(shown.size(), 10u) << testing::PrintToString(shown);
    EXPECT_EQ(shown[3], "varns://" + User + ":" + std::string(encoded.size(), '*') +
                            "@[::1]:" + std::to_string(sim.port()));
    for (const std::string &arg : shown) {
        EXPECT_EQ(arg.find("p%40ss"), std::string::npos) << arg;
        EXPECT_EQ(arg.find("7fQz"), std::string::npos) << arg;
    }

    EXPECT_TRUE(plugin.process.signal(SIGTERM));
    EXPECT_EQ(plugin.process.wait(Testing::ExitTimeoutMs), 0) << plugin.process.errors();
    EXPECT_FALSE(plugin.packets().empty());
    EXPECT_NE(sim.errors().find("connection 1 from ::1"), std::string::npos) << sim.errors();
    EXPECT_EQ(plugin.process.errors().find("7fQz"), std::string::npos) << plugin.process.errors();
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
