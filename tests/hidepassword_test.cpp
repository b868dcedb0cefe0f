// Password hiding in message texts and in the process arguments, and the command-line messages that
// quote a mistyped address.
#include "app/hidepassword.h"

#include <gtest/gtest.h>

#include "tests/support/appprobe.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

TEST(HidePassword, ReplacesThePasswordOfEveryAddressWord) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"", ""},
        {"host.example.org:18002", "host.example.org:18002"},
        {"varns://host:18002", "varns://host:18002"},
        {"user@host", "user@host"},
        {"varns://user:Secr3t@host:443", "varns://user:***@host:443"},
        {"user:Secr3t@varns", "user:***@varns"},
        {"unrecognised option '--inptu=varns://u:Secr3t@h'", "unrecognised option '--inptu=varns://u:***@h'"},
        {"unrecognised option '-Xu:Secr3t@h'", "unrecognised option '-Xu:***@h'"},
        {"a:pa=ss@h b:x:y@h:1 c", "a:***@h b:***@h:1 c"},
        {"u:p@ss@h", "u:***@h"},
        {"\"u:p\"@h", "\"u:p\"@h"},
        {"u:@h", "u:***@h"},
    };
    for (const auto &c : cases) EXPECT_EQ(hidePassword(c.text), c.expected) << c.text;
}

// The argument texts after hiding the password of `address` in them.
std::vector<std::string> hiddenIn(std::vector<std::string> args, const std::string &address) {
    args.insert(args.begin(), "varn_plugin");
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(&arg[0]);
    hideArgumentPassword(int(argv.size()), argv.data(), address);
    args.erase(args.begin());
    return args;
}

TEST(HideArgumentPassword, OverwritesThePasswordOfTheAddressArgument) {
    const struct {
        std::vector<std::string> args;
        std::string address;
        std::vector<std::string> expected;
    } cases[] = {
        {{"-I", "varns://u:Secr3t@h", "-A", "NN.STA..BHZ"},
         "varns://u:Secr3t@h",
         {"-I", "varns://u:******@h", "-A", "NN.STA..BHZ"}},
        {{"-Ivarns://u:Secr3t@h:1"}, "varns://u:Secr3t@h:1", {"-Ivarns://u:******@h:1"}},
        {{"--input=u:Secr3t@h"}, "u:Secr3t@h", {"--input=u:******@h"}},
        {{"-v", "--inp", "u:p%40ss@[::1]:18002"},
         "u:p%40ss@[::1]:18002",
         {"-v", "--inp", "u:******@[::1]:18002"}},
        {{"-I", " u::pw@@h "}, " u::pw@@h ", {"-I", " u:***@@h "}},
        {{"-I", "u:@h"}, "u:@h", {"-I", "u:@h"}},
        {{"-I", "u@h:1"}, "u@h:1", {"-I", "u@h:1"}},
        {{"-I", "varns://h:18002"}, "varns://h:18002", {"-I", "varns://h:18002"}},
        {{"-I", "u:pw@h", "-j", "u:pw@h"}, "u:pw@h", {"-I", "u:**@h", "-j", "u:**@h"}},
        {{"-I", "u:pw@h", "-j", "x"}, "", {"-I", "u:pw@h", "-j", "x"}},
        {{"-I", "u:pw@h"}, "pw@h", {"-I", "u:pw@h"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hiddenIn(c.args, c.address), c.expected) << testing::PrintToString(c.args);
}

TEST(HideArgumentPassword, InitLeavesNoPasswordInTheArguments) {
    Testing::AppProbe app({"-I", "varns://operator:Secr3t%40x@data.example.org", "-A", "NN.STA..BHZ"});
    ASSERT_TRUE(app.init());
    EXPECT_EQ(app.password, "Secr3t@x");
    EXPECT_EQ(app.arguments(),
              (std::vector<std::string>{"varn_plugin", "-I", "varns://operator:**********@data.example.org",
                                        "-A", "NN.STA..BHZ"}));
}

TEST(HidePassword, MistypedCommandLinesPrintNoPassword) {
    const std::vector<std::vector<std::string>> lines = {
        {"--inptu=varns://operator:Secr3t@data.example.org", "-A", "NN.STA..BHZ"},
        {"-Xoperator:Secr3t@data.example.org", "-A", "NN.STA..BHZ"},
        {"-I", "operator:Secr3t@varns://data.example.org", "-A", "NN.STA..BHZ"},
        {"-I", "operator:Secr3t@data.example.org:0", "-A", "NN.STA..BHZ"},
        {"-vvvv", "-I", "varns://operator:Secr3t@Tail9@data.example.org", "-A", "NN.STA..BHZ"},
    };
    for (std::vector<std::string> line : lines) {
        Testing::TempDir dir;
        line.insert(line.begin(), Testing::binPath("varn_plugin"));
        const Testing::ProcessResult result = Testing::runProcess(line, "", dir.path());
        EXPECT_EQ(result.status, 1) << line[1];
        EXPECT_NE(result.errors, "") << line[1];
        EXPECT_EQ(result.errors.find("Secr3t"), std::string::npos) << result.errors;
        EXPECT_EQ(result.errors.find("Tail9"), std::string::npos) << result.errors;
        EXPECT_EQ(result.output.find("Secr3t"), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
