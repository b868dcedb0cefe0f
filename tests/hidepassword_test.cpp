// Password hiding in message texts, and the command-line messages that quote a mistyped address.
#include "app/hidepassword.h"

#include <gtest/gtest.h>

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
