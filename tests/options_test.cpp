// The command line: the option table, repeat rules, verbosity precedence, the parameter checks and
// the server address.
#include <gtest/gtest.h>

#include "client/log.h"
#include "client/logwriters.h"
#include "tests/support/appprobe.h"
#include "tests/support/logcapture.h"
#include "tests/support/stderrcapture.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::AppProbe;
using Testing::LogLine;

std::string helpText() { return Testing::readFile(VARN_SOURCE_DIR "/tests/data/help_text.txt"); }

/// Runs the frame's part of init (command line twice, checks); returns its result and what the
/// writers printed.
bool parse(AppProbe &app, std::string *err = nullptr) {
    Testing::WriterCapture written;
    const bool ok = app.Application::init();
    if (err) *err = written.text();
    return ok;
}

TEST(Options, DefaultsWithoutArguments) {
    AppProbe app({});
    ASSERT_TRUE(parse(app));
    EXPECT_EQ(app.host, "localhost");
    EXPECT_EQ(app.port, 18002);
    EXPECT_FALSE(app.useSSL);
    EXPECT_EQ(app.user, "");
    EXPECT_EQ(app.password, "");
    EXPECT_EQ(app.verbosity, 0u);
    EXPECT_EQ(app.journalFile, "");
    EXPECT_FALSE(app.archive);
    EXPECT_FALSE(app.dump);
    EXPECT_TRUE(app.outOfOrder);
    EXPECT_FLOAT_EQ(app.maxTimeDiff, 86400.0f);
    EXPECT_TRUE(app.streamIDs.empty());
    EXPECT_FALSE(app.startTime.valid());
    EXPECT_FALSE(app.endTime.valid());
}

struct VerbosityCase {
    std::vector<std::string> args;
    uint32_t verbosity;
};

TEST(Options, VerbosityFromBothForms) {
    const VerbosityCase cases[] = {
        {{"-v"}, 1},
        {{"-vv"}, 2},
        {{"-v", "-v", "-v"}, 3},
        {{"--v", "-vv"}, 3},
        {{"--verbosity", "2"}, 2},
        {{"--verbosity=4"}, 4},
        {{"-vvv", "--verbosity", "1"}, 1},
        {{"--verbosity", "1", "-vvv"}, 1},
        {{"--verbosity", "0", "-vv"}, 0},
        {{"--verb", "3"}, 3},
    };
    for (const VerbosityCase &c : cases) {
        AppProbe app(c.args);
        ASSERT_TRUE(parse(app)) << testing::PrintToString(c.args);
        EXPECT_EQ(app.verbosity, c.verbosity) << testing::PrintToString(c.args);
    }
}

struct FieldCase {
    std::vector<std::string> args;
    bool archive, dump, outOfOrder;
    std::string journal, streamFile;
    std::vector<std::string> streamIDs;
};

TEST(Options, FieldsAndSwitches) {
    const FieldCase cases[] = {
        {{"--archive"}, true, false, true, "", "", {}},
        {{"--dump", "--in-order"}, false, true, false, "", "", {}},
        {{"--arch", "--du"}, true, true, true, "", "", {}},
        {{"-j", "states.txt", "-f", "streams.txt"}, false, false, true, "states.txt", "streams.txt", {}},
        {{"--journal", "", "-fs.txt"}, false, false, true, "", "s.txt", {}},
        {{"-A", "NN.STA..BHZ", "--add-stream=NN.*.*.HH?", "-ANN.STB.00.BHN"},
         false,
         false,
         true,
         "",
         "",
         {"NN.STA..BHZ", "NN.*.*.HH?", "NN.STB.00.BHN"}},
        {{"-A", "A.B.C.D", "varn1"}, false, false, true, "", "", {"A.B.C.D"}},
    };
    for (const FieldCase &c : cases) {
        AppProbe app(c.args);
        ASSERT_TRUE(parse(app)) << testing::PrintToString(c.args);
        EXPECT_EQ(app.archive, c.archive) << testing::PrintToString(c.args);
        EXPECT_EQ(app.dump, c.dump) << testing::PrintToString(c.args);
        EXPECT_EQ(app.outOfOrder, c.outOfOrder) << testing::PrintToString(c.args);
        EXPECT_EQ(app.journalFile, c.journal) << testing::PrintToString(c.args);
        EXPECT_EQ(app.streamFile, c.streamFile) << testing::PrintToString(c.args);
        EXPECT_EQ(app.streamIDs, c.streamIDs) << testing::PrintToString(c.args);
    }
}

TEST(Options, TimeWindowAndThreshold) {
    AppProbe app(
        {"--begin", "2023-01-01 00:00:00.5", "--end", "2023-01-02 12:30:15", "--max-time-diff", "2.5"});
    ASSERT_TRUE(parse(app));
    EXPECT_EQ(app.startTime, Time(2023, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(app.endTime, Time(2023, 1, 2, 12, 30, 15, 0));
    EXPECT_FLOAT_EQ(app.maxTimeDiff, 2.5f);

    AppProbe epoch({"--begin", "1970-01-01 00:00:00"});
    ASSERT_TRUE(parse(epoch));
    EXPECT_FALSE(epoch.startTime.valid());
}

TEST(Options, ParseErrorsPrintTheLibraryTextThenTheHelp) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"-x"}, "unrecognised option '-x'"},
        {{"--journal"}, "the required argument for option '--journal' is missing"},
        {{"--verbosity", "x"}, "the argument ('x') for option '--verbosity' is invalid"},
        {{"--max-time-diff", "1e"}, "the argument ('1e') for option '--max-time-diff' is invalid"},
        {{"--archive", "--archive"}, "option '--archive' cannot be specified more than once"},
        {{"-j", "a", "-j", "b"}, "option '--journal' cannot be specified more than once"},
        {{"--verbosity", "1", "--verbosity", "2"}, "option '--verbosity' cannot be specified more than once"},
        {{"--in"}, "option '--in' is ambiguous and matches '--in-order', and '--input'"},
        {{"--help=yes"}, "option '--help' does not take any arguments"},
        {{"--journal="},
         "the argument for option '--journal' should follow immediately after the equal sign"},
    };
    for (const auto &c : cases) {
        AppProbe app(c.first);
        std::string err;
        EXPECT_FALSE(parse(app, &err)) << c.second;
        EXPECT_EQ(err, c.second + "\n" + helpText() + "\n") << c.second;
        EXPECT_EQ(app.code(), 1);
    }
}

// A long command line is parsed as one: every -A in order, the other options wherever they stand,
// and an option given twice far apart still refused.
TEST(Options, ThousandsOfStreamsParseAsOneCommandLine) {
    std::vector<std::string> args, expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "NN.S" + std::to_string(i) + "..BHZ";
        expected.push_back(id);
        if (i % 3 == 0)
            args.insert(args.end(), {"-A", id});
        else if (i % 3 == 1)
            args.push_back("--add-stream=" + id);
        else
            args.insert(args.end(), {"--add-stream", id});
        if (i == 1500) args.insert(args.end(), {"-j", "journal", "-v"});
    }
    args.insert(args.end(), {"-v", "--archive"});
    AppProbe app(args);
    ASSERT_TRUE(parse(app));
    EXPECT_EQ(app.streamIDs, expected);
    EXPECT_EQ(app.journalFile, "journal");
    EXPECT_EQ(app.verbosity, 2u);
    EXPECT_TRUE(app.archive);

    for (const std::string twice : {"--archive", "-j"}) {
        std::vector<std::string> repeated = {twice};
        if (twice == "-j") repeated.push_back("a");
        repeated.insert(repeated.end(), args.begin(), args.end());
        AppProbe refused(repeated);
        std::string err;
        EXPECT_FALSE(parse(refused, &err)) << twice;
        EXPECT_EQ(err.substr(0, err.find('\n')),
                  twice == "-j" ? "option '--journal' cannot be specified more than once"
                                : "option '--archive' cannot be specified more than once");
    }
}

TEST(Options, HelpPrintsTheOptionTableAndStops) {
    for (const char *flag : {"-h", "--help", "--he"}) {
        AppProbe app({flag, "-A", "NN.STA..BHZ"});
        std::string err;
        EXPECT_FALSE(parse(app, &err)) << flag;
        EXPECT_EQ(err, helpText() + "\n") << flag;
    }
}

TEST(Options, HelpTextShowsGroupsInOrderAndEveryOption) {
    const std::string help = helpText();
    size_t at = 0;
    for (const char *line :
         {"Generic:\n", "  -h [ --help ]             produce help message\n",
          "  --verbosity arg           Verbosity level [0..4]\n",
          "  -v [ --v ]                Increase verbosity level (may be repeated, eg. -vv)\n", "Journal:\n",
          "  -j [ --journal ] arg      File to store stream states. Use an empty string to\n", "Mode:\n",
          "  --archive                 Disable realtime mode\n", "  --in-order ", "  --max-time-diff arg ",
          "Streams:\n", "  -I [ --input ] arg        Data input host [[varn|varns]://][user:pass@]host[:\n",
          "  -A [ --add-stream ] arg   StreamID [net.sta.loc.cha] to add\n",
          "  -f [ --stream-file ] arg  Stream configuration file\n",
          "  --begin arg               Start time of data time window\n",
          "  --end arg                 End time of data time window\n"}) {
        const size_t found = help.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + 1;
    }
    EXPECT_EQ(help.find("default"), std::string::npos);
}

TEST(Options, BadParametersAreReportedWhateverTheVerbosity) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-A", "NN.STA.BHZ"}, "Invalid streamID 'NN.STA.BHZ'\n"},
        {{"-A", "NN.STA..BHZ", "-A", "NN.STA.00.BHZ.X"}, "Invalid streamID 'NN.STA.00.BHZ.X'\n"},
        {{"-A", ""}, "Invalid streamID ''\n"},
        {{"-A", "NN.STA..BHZ\r"}, "Invalid streamID 'NN.STA..BHZ\r'\n"},
        {{"-A", "NN.STA..BHZ\nSTREAM ADD XX.*.*.*"}, "Invalid streamID 'NN.STA..BHZ\nSTREAM ADD XX.*.*.*'\n"},
        {{"-A", "NN.STA.\t.BHZ"}, "Invalid streamID 'NN.STA.\t.BHZ'\n"},
        {{"-A", "NN.\x01STA..BHZ"}, "Invalid streamID 'NN.\x01STA..BHZ'\n"},
        {{"--begin", "2023-01-01"},
         "Wrong start time format, expected 'YEAR-MONTH-DAY HOUR:MINUTE:SECOND'\n"},
        {{"--end", "yesterday"}, "Wrong end time format, expected 'YEAR-MONTH-DAY HOUR:MINUTE:SECOND'\n"},
        {{"-I", "HTTP://host"},
         "unsupported protocol: HTTP\n"
         "Wrong input address format, expected [[varn|varns]://][user:pass@]host[:port]\n"},
        {{"-I", "host:0"}, "Wrong input address format, expected [[varn|varns]://][user:pass@]host[:port]\n"},
        {{"-I", ":18002"}, "Wrong input address format, expected [[varn|varns]://][user:pass@]host[:port]\n"},
        {{"-vvvv", "-I", "varns://u:Secr3t@Tail9@host"},
         "Wrong input address format, expected [[varn|varns]://][user:pass@]host[:port]\n"},
    };
    for (const auto &c : cases) {
        AppProbe app(c.first);
        std::string err;
        EXPECT_FALSE(parse(app, &err)) << c.second;
        EXPECT_EQ(err, c.second);
    }
}

TEST(Options, AcceptedStreamIDs) {
    AppProbe app({"-A", "NN.STA..BHZ", "-A", "NN.*.*.BHZ", "-A", "...", "-A", "N?.S*.0?.*"});
    EXPECT_TRUE(parse(app));
}

TEST(Options, ParsingAgainGivesTheSameResult) {
    AppProbe app({"-vv", "-A", "NN.STA..BHZ", "-A", "NN.STB..BHZ", "-I", "u@host:99"});
    ASSERT_TRUE(parse(app));
    ASSERT_TRUE(app.initCommandLine());
    ASSERT_TRUE(app.validateParameters());
    EXPECT_EQ(app.verbosity, 2u);
    EXPECT_EQ(app.streamIDs, (std::vector<std::string>{"NN.STA..BHZ", "NN.STB..BHZ"}));
    EXPECT_EQ(app.host, "host");
    EXPECT_EQ(app.user, "u");
    EXPECT_EQ(app.port, 99);
}

struct URLCase {
    const char *url;
    bool ok;
    const char *host;
    uint16_t port;
    bool ssl;
    const char *user;
    const char *password;
};

TEST(ParseURL, Table) {
    const URLCase cases[] = {
        {"H", true, "H", 18002, false, "", ""},
        {"varn://H", true, "H", 18002, false, "", ""},
        {"varns://H", true, "H", 18002, true, "", ""},
        {"u:p@H:443", true, "H", 443, false, "u", "p"},
        {"varns://u:p@H:443", true, "H", 443, true, "u", "p"},
        {"u@H", true, "H", 18002, false, "u", ""},
        {"u::p@H", true, "H", 18002, false, "u", "p"},
        {"u:p:x@@H", true, "H", 18002, false, "u", "p"},
        {"u:p@ss@H", false, "localhost", 18002, false, "", ""},
        {"varns://u:p@@ss@H:443", false, "localhost", 18002, true, "", ""},
        {"u:p@H@", false, "localhost", 18002, false, "", ""},
        {"@u@H", false, "localhost", 18002, false, "", ""},
        {"u:p%40ss@H", true, "H", 18002, false, "u", "p@ss"},
        {"u%3Aname:p%3aw%25d%40x@H", true, "H", 18002, false, "u:name", "p:w%d@x"},
        {"u:p%2540@H", true, "H", 18002, false, "u", "p%40"},
        {"u%41:p%4@H", true, "H", 18002, false, "u%41", "p%4"},
        {"u:p%@H%40x", true, "H%40x", 18002, false, "u", "p%"},
        {"[::1]", true, "::1", 18002, false, "", ""},
        {"[::1]:443", true, "::1", 443, false, "", ""},
        {"varns://u:p@[2001:db8::5]:18003", true, "2001:db8::5", 18003, true, "u", "p"},
        {"varn://[localhost]:7", true, "localhost", 7, false, "", ""},
        {"[::1]:443x", true, "::1", 443, false, "", ""},
        {"[::1]:", false, "::1", 18002, false, "", ""},
        {"[::1]:0", false, "::1", 18002, false, "", ""},
        {"[::1]x", false, "::1", 18002, false, "", ""},
        {"[::1]443", false, "::1", 18002, false, "", ""},
        {"[::1", false, "localhost", 18002, false, "", ""},
        {"[]:443", false, "", 443, false, "", ""},
        {"::1", false, "", 18002, false, "", ""},
        {"2001:db8::5", false, "2001", 18002, false, "", ""},
        {"@H", true, "H", 18002, false, "", ""},
        {"  \tvarns://H:1 \n", true, "H", 1, true, "", ""},
        {"H:65535", true, "H", 65535, false, "", ""},
        {"H:443x", true, "H", 443, false, "", ""},
        {"H: 443", true, "H", 443, false, "", ""},
        {"H:0", false, "H", 18002, false, "", ""},
        {"H:65536", false, "H", 18002, false, "", ""},
        {"H:-1", false, "H", 18002, false, "", ""},
        {"H:99999999999999999999", false, "H", 18002, false, "", ""},
        {"H:", false, "H", 18002, false, "", ""},
        {"H:x", false, "H", 18002, false, "", ""},
        {":443", false, "", 443, false, "", ""},
        {"", false, "", 18002, false, "", ""},
        {"u:p@", false, "", 18002, false, "u", "p"},
        {"VARNS://H", false, "localhost", 18002, false, "", ""},
        {"http://H", false, "localhost", 18002, false, "", ""},
    };
    for (const URLCase &c : cases) {
        AppProbe app({});
        Testing::WriterCapture written;
        EXPECT_EQ(app.parseURL(c.url), c.ok) << c.url;
        EXPECT_EQ(app.host, c.host) << c.url;
        EXPECT_EQ(app.port, c.port) << c.url;
        EXPECT_EQ(app.useSSL, c.ssl) << c.url;
        EXPECT_EQ(app.user, c.user) << c.url;
        EXPECT_EQ(app.password, c.password) << c.url;
    }
}

TEST(ParseURL, UnknownSchemeIsNamedAndClearsTLS) {
    AppProbe app({});
    ASSERT_TRUE(app.parseURL("varns://H"));
    Testing::WriterCapture written;
    EXPECT_FALSE(app.parseURL("Varns://H"));
    EXPECT_EQ(written.lines(), (std::vector<LogLine>{{LL_ERROR, "unsupported protocol: Varns"}}));
    EXPECT_FALSE(app.useSSL);
}

TEST(ParseURL, CredentialsStayWithoutAnAt) {
    AppProbe app({});
    ASSERT_TRUE(app.parseURL("u:p@H"));
    ASSERT_TRUE(app.parseURL("G:7"));
    EXPECT_EQ(app.user, "u");
    EXPECT_EQ(app.password, "p");
    EXPECT_EQ(app.host, "G");
}

void clearLogTable() {
    for (int level = 0; level < LogLevelCount; ++level) SetLogHandler(LogLevel(level), nullptr);
}

TEST(LogWriters, InstalledByVerbosity) {
    const LogCallback off = nullptr;
    const struct {
        uint32_t verbosity;
        LogCallback error, warning, info, debug;
    } cases[] = {
        {0, off, off, off, off},
        {1, LogError, off, off, off},
        {2, LogError, LogWarning, off, off},
        {3, LogError, LogWarning, LogInfo, off},
        {4, LogError, LogWarning, LogInfo, LogDebug},
        {5, LogError, LogWarning, LogInfo, LogDebug},
        {4000000000u, LogError, LogWarning, LogInfo, LogDebug},
    };
    for (const auto &c : cases) {
        clearLogTable();
        installLogWriters(c.verbosity);
        EXPECT_EQ(LogHandler[0], off) << c.verbosity;
        EXPECT_EQ(LogHandler[LL_ERROR], c.error) << c.verbosity;
        EXPECT_EQ(LogHandler[LL_WARNING], c.warning) << c.verbosity;
        EXPECT_EQ(LogHandler[3], off) << c.verbosity;
        EXPECT_EQ(LogHandler[LL_INFO], c.info) << c.verbosity;
        EXPECT_EQ(LogHandler[LL_DEBUG], c.debug) << c.verbosity;
    }
    clearLogTable();
}

TEST(LogWriters, PrintTheFormattedTextAndOneNewline) {
    for (LogCallback writer : {LogError, LogWarning, LogInfo, LogDebug}) {
        // What the default sink prints, on the descriptor itself.
        Testing::StandardErrorCapture err;
        writer("%s: %d%%", "100% sure", 7);
        EXPECT_EQ(err.text(), "100% sure: 7%\n");
    }
}

TEST(LogWriters, InitInstallsThemFromTheCommandLine) {
    clearLogTable();
    {
        AppProbe app({"-vvv", "-A", "NN.STA..BHZ"});
        Testing::WriterCapture written;
        ASSERT_TRUE(app.init());
        EXPECT_EQ(written.lines(), (std::vector<LogLine>{{LL_INFO, "varn_plugin " VARN_VERSION},
                                                         {LL_INFO, "Recovered 0 states"}}));
        EXPECT_EQ(LogHandler[LL_INFO], LogInfo);
        EXPECT_EQ(LogHandler[LL_DEBUG], nullptr);
    }
    clearLogTable();
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
