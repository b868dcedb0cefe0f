// The operator README's message tables: every message text that the plugin's code logs or writes to
// standard error is listed there, in backquotes (a text ending in a blank as the start of one); and
// its links lead to pages of the tree.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

/// The calls whose first argument, a string literal, is a message text.
const char *const MessageCalls[] = {"VARN_ERROR(",     "VARN_WARNING(", "VARN_INFO(", "VARN_DEBUG(",
                                    "LogError(",       "LogWarning(",   "LogInfo(",   "LogDebug(",
                                    "fprintf(stderr,", "std::cerr <<",  "writer(",    "formatLine("};

/// The condition log's call, whose message text is its fourth argument.
const char *const ConditionCall = ".say(";
constexpr int ConditionFormatArgument = 3;

/// The string literal that starts at `pos` after white space, with adjacent literals joined and
/// escapes kept as written; empty when no literal starts there.
std::string literalAt(const std::string &code, size_t pos) {
    std::string text;
    while (true) {
        while (pos < code.size() && std::isspace(static_cast<unsigned char>(code[pos]))) ++pos;
        if (pos >= code.size() || code[pos] != '"') return text;
        for (++pos; pos < code.size() && code[pos] != '"'; ++pos) {
            if (code[pos] == '\\') text += code[pos++];
            text += code[pos];
        }
        ++pos;
    }
}

/// Where the argument after the `skip` first ones of the call whose arguments start at `pos` starts;
/// commas inside parentheses and literals do not count.
size_t argumentAt(const std::string &code, size_t pos, int skip) {
    int depth = 0;
    for (; pos < code.size() && skip > 0; ++pos) {
        const char c = code[pos];
        if (c == '"') {
            for (++pos; pos < code.size() && code[pos] != '"'; ++pos)
                if (code[pos] == '\\') ++pos;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth-- == 0) return code.size();
        } else if (c == ',' && depth == 0) {
            --skip;
        }
    }
    return pos;
}

std::vector<std::string> messagesIn(const std::string &code) {
    std::vector<std::string> messages;
    const std::string say = ConditionCall;
    for (size_t pos = code.find(say); pos != std::string::npos; pos = code.find(say, pos + 1)) {
        const std::string message =
            literalAt(code, argumentAt(code, pos + say.size(), ConditionFormatArgument));
        if (!message.empty()) messages.push_back(message);
    }
    for (const char *call : MessageCalls) {
        const std::string name = call;
        for (size_t pos = code.find(name); pos != std::string::npos; pos = code.find(name, pos + 1)) {
            const std::string message = literalAt(code, pos + name.size());
            if (!message.empty()) messages.push_back(message);
        }
    }
    return messages;
}

std::vector<std::string> sourcesIn(const std::string &folder) {
    std::vector<std::string> paths;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return paths;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0)
            paths.push_back(folder + "/" + name);
    }
    closedir(dir);
    return paths;
}

/// The README with the table escape of '|' undone.
std::string readme() {
    std::string text = Testing::readFile(std::string(VARN_SOURCE_DIR) + "/README.md");
    for (size_t pos = text.find("\\|"); pos != std::string::npos; pos = text.find("\\|", pos))
        text.erase(pos, 1);
    return text;
}

TEST(Readme, FindsMessageLiteralsInCode) {
    const std::vector<std::string> found = messagesIn(
        "VARN_DEBUG(\"read %d data bytes\", n);\nLogError(\"a \"\n  \"b: %s\", x);\n"
        "LogError(text);\nstd::cerr << \"ignoring \\\"x\\\" \" << size;\n"
        "fprintf(stderr, \"skip %d\\n\", size);\n"
        "log.say(Condition::X, \"ID \" + f(a, \"b,c\"), LogWarning, \"ID %d\", id);");
    EXPECT_EQ(found, (std::vector<std::string>{"ID %d", "read %d data bytes", "a b: %s", "skip %d\\n",
                                               "ignoring \\\"x\\\" "}));
}

TEST(Readme, ListsEveryMessageOfThePlugin) {
    const std::string text = readme();
    ASSERT_NE(text.find("## Messages"), std::string::npos);
    const std::string tables = text.substr(text.find("## Messages"));
    size_t count = 0;
    for (const char *folder : {"app", "app/journal", "app/status", "client", "seedlink"}) {
        for (const std::string &path : sourcesIn(std::string(VARN_SOURCE_DIR) + "/" + folder)) {
            for (std::string message : messagesIn(Testing::readFile(path))) {
                ++count;
                // The line end is not shown; a text that ends in a blank is followed by a value the
                // call adds.
                if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\\n") == 0)
                    message.resize(message.size() - 2);
                const bool prefix = !message.empty() && message.back() == ' ';
                while (!message.empty() && message.back() == ' ') message.pop_back();
                const std::string quoted = "`" + message + (prefix ? "" : "`");
                EXPECT_NE(tables.find(quoted), std::string::npos) << path << ": " << message;
            }
        }
    }
    EXPECT_GT(count, 40u);
}

// The README keeps the current figures only and points to the page with the rest; a link that leads
// nowhere loses them.
TEST(Readme, LinksLeadToFilesOfTheSourceTree) {
    size_t links = 0;
    for (const char *page : {"README.md", "bench/README.md"}) {
        const std::string path = std::string(VARN_SOURCE_DIR) + "/" + page;
        const std::string text = Testing::readFile(path);
        ASSERT_FALSE(text.empty()) << page;
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        for (size_t pos = text.find("]("); pos != std::string::npos; pos = text.find("](", pos + 2)) {
            const std::string target = text.substr(pos + 2, text.find(')', pos) - pos - 2);
            if (target.find("://") != std::string::npos) continue;
            ++links;
            EXPECT_TRUE(std::ifstream(folder + target.substr(0, target.find('#'))).good())
                << page << " links to " << target;
        }
    }
    EXPECT_GE(links, 1u);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
