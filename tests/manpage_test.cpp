// The manual pages in man/: each page's OPTIONS section lists the same options as the program's help
// text, varn_plugin's with the help text's groups and wording, and groff formats every page without
// a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::TempDir;

/// One option as a help text or a page gives it.
struct Option {
    std::vector<std::string> names;  ///< its forms, such as "-h" and "--help", sorted
    bool takesValue;
    std::string text;   ///< the description, white space removed (help texts wrap inside words)
    std::string group;  ///< the caption or subsection it stands under
};

std::string withoutSpace(const std::string &text) {
    std::string result;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) result += c;
    return result;
}

/// The forms and the value placeholder of an option's head, such as "-j [ --journal ] arg" or
/// "-h, --help".
void parseHead(const std::string &head, Option &option) {
    std::istringstream words(head);
    std::string word;
    option.takesValue = false;
    while (words >> word) {
        if (word == "[" || word == "]") continue;
        if (word.back() == ',') word.pop_back();
        if (word[0] == '-')
            option.names.push_back(word);
        else
            option.takesValue = true;
    }
    std::sort(option.names.begin(), option.names.end());
}

/// The options of a help text: an option line starts with two blanks and a dash, its description
/// follows after two blanks or more, and deeper indented lines continue it. A line ending in a colon
/// is a group caption.
std::vector<Option> parseHelp(const std::string &help) {
    std::vector<Option> options;
    std::istringstream lines(help);
    std::string line, group;
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) == 0) {
            Option option;
            const size_t gap = line.find("  ", 2);
            parseHead(line.substr(2, gap - 2), option);
            option.text = gap == std::string::npos ? "" : withoutSpace(line.substr(gap));
            option.group = group;
            options.push_back(option);
        } else if (line.rfind("   ", 0) == 0 && !options.empty()) {
            options.back().text += withoutSpace(line);
        } else if (!line.empty() && line.back() == ':') {
            group = line.substr(0, line.size() - 1);
        }
    }
    return options;
}

/// A line of roff source as plain text: font changes dropped, escapes resolved, and the arguments of
/// font macros joined as they print (.B and .I with blanks, the alternating ones without).
std::string plainText(const std::string &line) {
    std::string text = line;
    if (!text.empty() && text[0] == '.') {
        const size_t blank = text.find(' ');
        const std::string macro = text.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
        const bool fontMacro = macro == "B" || macro == "I" || macro == "BR" || macro == "RB" ||
                               macro == "IR" || macro == "RI" || macro == "BI" || macro == "IB";
        if (!fontMacro || blank == std::string::npos) return "";
        std::string joined;
        bool quoted = false;
        for (char c : text.substr(blank + 1)) {
            if (c == '"')
                quoted = !quoted;
            else if (c != ' ' || quoted || macro.size() == 1)
                joined += c;
        }
        text = joined;
    }
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
        } else if (text[i + 1] == 'f') {
            i += 2;
        } else if (text[i + 1] == '-' || text[i + 1] == 'e') {
            result += text[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else if (text[i + 1] == '&') {
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

/// The options of a page's OPTIONS section: the line after each .TP is the option's head, the lines
/// up to the next .TP, .SS or .SH its description; .SS names the group.
std::vector<Option> parsePage(const std::string &page) {
    std::vector<Option> options;
    std::istringstream lines(page);
    std::string line, section, group;
    bool headNext = false, inOption = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            headNext = inOption = false;
        } else if (section != "OPTIONS") {
            continue;
        } else if (line.rfind(".SS ", 0) == 0) {
            group = line.substr(4);
            headNext = inOption = false;
        } else if (line == ".TP") {
            headNext = true;
        } else if (headNext) {
            Option option;
            parseHead(plainText(line), option);
            option.group = group;
            options.push_back(option);
            headNext = false;
            inOption = true;
        } else if (inOption) {
            options.back().text += withoutSpace(plainText(line));
        }
    }
    return options;
}

std::string helpOf(const std::string &program, const std::string &flag) {
    TempDir dir;
    const Testing::ProcessResult result =
        Testing::runProcess({Testing::binPath(program), flag}, "", dir.path());
    return result.output + result.errors;
}

std::string page(const std::string &name) {
    return Testing::readFile(std::string(VARN_SOURCE_DIR) + "/man/" + name + ".1");
}

std::string describe(const Option &option) {
    std::string names;
    for (const std::string &name : option.names) names += name + " ";
    return names + (option.takesValue ? "(value)" : "(switch)");
}

TEST(ManualPages, ListTheOptionsOfTheHelpText) {
    for (const std::string program : {"varn_plugin", "varn_sim", "channel_reader"}) {
        const std::vector<Option> help = parseHelp(helpOf(program, "--help"));
        const std::vector<Option> documented = parsePage(page(program));
        ASSERT_GT(help.size(), 3u) << program;
        std::vector<std::string> expected, actual;
        for (const Option &option : help) expected.push_back(describe(option));
        for (const Option &option : documented) actual.push_back(describe(option));
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected) << program;
    }
}

TEST(ManualPages, PluginPageStartsEachOptionWithItsHelpTextInItsGroup) {
    const std::vector<Option> help = parseHelp(helpOf("varn_plugin", "--help"));
    const std::vector<Option> documented = parsePage(page("varn_plugin"));
    ASSERT_EQ(documented.size(), help.size());
    for (size_t i = 0; i < help.size(); ++i) {
        EXPECT_EQ(documented[i].names, help[i].names);
        EXPECT_EQ(documented[i].group, help[i].group) << describe(help[i]);
        EXPECT_EQ(documented[i].text.substr(0, help[i].text.size()), help[i].text) << describe(help[i]);
    }
}

TEST(ManualPages, ParsersReadBothLayouts) {
    const std::vector<Option> help = parseHelp(
        "Mode:\n  -j [ --journal ] arg   File to store\n                         stream states.\n"
        "  -h, --help        print this text\n");
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(describe(help[0]), "--journal -j (value)");
    EXPECT_EQ(help[0].text, "Filetostorestreamstates.");
    EXPECT_EQ(help[0].group, "Mode");
    EXPECT_EQ(describe(help[1]), "--help -h (switch)");

    const std::vector<Option> documented = parsePage(
        ".SH OPTIONS\n.SS Mode\n.TP\n\\fB\\-j\\fR, \\fB\\-\\-journal\\fR \\fIfile\\fR\nFile to\n.B store\n"
        ".BR stream \" states.\"\n.SH EXIT STATUS\n.TP\n.B 0\n");
    ASSERT_EQ(documented.size(), 1u);
    EXPECT_EQ(describe(documented[0]), "--journal -j (value)");
    EXPECT_EQ(documented[0].text, "Filetostorestreamstates.");
    EXPECT_EQ(documented[0].group, "Mode");
}

TEST(ManualPages, GroffFormatsEveryPageWithoutWarning) {
    for (const std::string name : {"varn_plugin", "varn_sim", "channel_reader"}) {
        TempDir dir;
        const std::string path = std::string(VARN_SOURCE_DIR) + "/man/" + name + ".1";
        const Testing::ProcessResult result =
            Testing::runProcess({"/bin/sh", "-c", "groff -man -ww -z \"$0\"", path}, "", dir.path());
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(result.errors, "") << name;
        EXPECT_NE(page(name).find(".SH EXIT STATUS"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
