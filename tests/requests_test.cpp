// The request set: adding and updating requests, the stream file, lookup in order of addition, and
// the unpack marks set through the session table's callbacks.
#include <gtest/gtest.h>

#include <random>

#include "client/wildcard.h"
#include "tests/support/appprobe.h"
#include "tests/support/logcapture.h"
#include "tests/support/sessionitem.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::AppProbe;
using Testing::itemOf;
using Testing::LogLine;

// Reads the list, not the map: only the list keeps the order of addition, which decides which
// request a stream is matched to.
std::vector<std::string> requestOrder(const AppProbe &app) {
    std::vector<std::string> ids;
    for (const App::Request *request : app.requestList) ids.push_back(request->streamID);
    return ids;
}

// The key is the four codes joined by dots, so the first and third calls meet in NN.STA..BHZ. The
// third replaces the start t1 by t3, drops the end and clears the flag, but its "10.*" is ignored
// in favour of the "00.*" already there.
TEST(AddRequest, SameKeyUpdatesWindowAndFlagButKeepsFirstChannels) {
    AppProbe app({});
    const Time t1(1000, 0), t2(2000, 0), t3(3000, 0);
    EXPECT_TRUE(app.addRequest("NN", "STA", "", "BHZ", t1, t2, {"00.*"}, true));
    EXPECT_TRUE(app.addRequest("NN", "*", "*", "BHZ", t1, Time::Null, {}, false));
    EXPECT_TRUE(app.addRequest("NN", "STA", "", "BHZ", t3, Time::Null, {"10.*"}, false));

    ASSERT_EQ(requestOrder(app), (std::vector<std::string>{"NN.STA..BHZ", "NN.*.*.BHZ"}));
    ASSERT_EQ(app.requests.size(), 2u);
    const App::Request &request = *app.requests.at("NN.STA..BHZ");
    // Map and list refer to one object, so an update found through the key is also seen by code
    // that walks the list.
    EXPECT_EQ(&request, app.requestList[0]);
    EXPECT_EQ(request.startTime, t3);
    EXPECT_FALSE(request.endTime.valid());
    EXPECT_FALSE(request.resumed);
    EXPECT_EQ(request.unpackChannels, std::vector<std::string>{"00.*"});
}

// The repeated NN.STB..BHZ adds no second request and does not move the first one, so three
// options give two requests with STB still in front.
TEST(AddRequest, CommandLineStreamsGetTheWindowInOrder) {
    AppProbe app({"-A", "NN.STB..BHZ", "-A", "NN.STA..BHZ", "-A", "NN.STB..BHZ", "--begin",
                  "2024-03-07 00:05:09", "--end", "2024-03-08 00:00:00"});
    ASSERT_TRUE(app.init());
    EXPECT_EQ(requestOrder(app), (std::vector<std::string>{"NN.STB..BHZ", "NN.STA..BHZ"}));
    for (const App::Request *request : app.requestList) {
        EXPECT_EQ(request->startTime, Time(2024, 3, 7, 0, 5, 9, 0));
        EXPECT_EQ(request->endTime, Time(2024, 3, 8, 0, 0, 0, 0));
        EXPECT_FALSE(request->resumed);
    }
}

TEST(AddRequest, WithoutBeginTheWindowStartsAtStartUp) {
    AppProbe app({"-A", "NN.STA..BHZ"});
    // Start-up time is not known exactly, so it is bracketed by one clock reading before init()
    // and one after it.
    const Time before = Time::GMT();
    ASSERT_TRUE(app.init());
    EXPECT_GE(app.requestList[0]->startTime, before);
    EXPECT_LE(app.requestList[0]->startTime, Time::GMT());
    EXPECT_FALSE(app.requestList[0]->endTime.valid());
}

// What one request must hold after the file was read; an empty `channels` means that nothing of
// the stream is unpacked.
struct Expected {
    std::string id;
    std::vector<std::string> channels;
};

// One stream file and the state it must leave. A refused line ends the reading but does not undo
// the lines before it, so a case with `ok` false can still list requests.
struct StreamFileCase {
    const char *name;
    std::string contents;
    bool ok;
    std::string err;
    std::vector<Expected> requests;
    // Whether a channel list was seen at all. It is set even when the line is then refused: "
    // A.B.C.D" reads as an empty ID followed by the list "A.B.C.D", which gives an error and true.
    bool unpack;
};

/// `text` with every "FILE:" naming `path`.
std::string withPath(std::string text, const std::string &path) {
    // Replaces the four letters and keeps the colon. The search goes on behind the inserted path,
    // so a path that itself contains "FILE:" is not expanded again without end.
    for (size_t at = text.find("FILE:"); at != std::string::npos; at = text.find("FILE:", at + path.size()))
        text.replace(at, 4, path);
    return text;
}

// The ID ends at the first blank; a tab does not end it and makes it invalid, as do other control
// characters. One carriage return at the end of a line is dropped, a second one stays and spoils
// the ID. The length limit is 4096 characters: "A.B.C." and 4090 letters just fit, while with 4091
// the line is refused and the message shows the first 4096.
TEST(ReadStreams, Table) {
    const StreamFileCase cases[] = {
        {"example",
         "#NET.STA.LOC.CHA [LOC.CHA,LOC.CHA,...]\nNN.STA..BHZ\nNN.*.*.HH?\nNN.STB.*.* 00.BH?,10.*\n",
         true,
         "",
         {{"NN.STA..BHZ", {}}, {"NN.*.*.HH?", {}}, {"NN.STB.*.*", {"00.BH?", "10.*"}}},
         true},
        {"last line without newline",
         "A.B.C.D\nE.F.G.H",
         true,
         "",
         {{"A.B.C.D", {}}, {"E.F.G.H", {}}},
         false},
        {"only comments", "#A.B.C.D\n# nothing\n", true, "", {}, false},
        {"empty line",
         "A.B.C.D\n\nE.F.G.H\n",
         false,
         ":2: wrong id: expected four items separated by .\n",
         {{"A.B.C.D", {}}},
         false},
        {"leading blank",
         " A.B.C.D\n",
         false,
         ":1: wrong id: expected four items separated by .\n",
         {},
         true},
        {"indented comment",
         "  #A.B.C.D\n",
         false,
         ":1: wrong id: expected four items separated by .\n",
         {},
         true},
        {"bad id stops reading",
         "A.B.C.D\nA.B.C\nE.F.G.H\n",
         false,
         "A.B.C:2: wrong id: expected four items separated by .\n",
         {{"A.B.C.D", {}}},
         false},
        {"tab is no separator",
         "A.B.C.D\t00.BHZ\n",
         false,
         "A.B.C.D\t00.BHZ:1: wrong id: expected four items separated by .\n",
         {},
         false},
        {"tab in the channel code",
         "A.B.C.D\tBHZ\n",
         false,
         "A.B.C.D\tBHZ:1: wrong id: expected four items separated by .\n",
         {},
         false},
        {"CRLF line ends",
         "#A.B.C.D\r\nA.B.C.D\r\nE.F.G.H 00.BHZ\r\nI.J.K.L\r",
         true,
         "",
         {{"A.B.C.D", {}}, {"E.F.G.H", {"00.BHZ"}}, {"I.J.K.L", {}}},
         true},
        {"CRLF empty line",
         "A.B.C.D\r\n\r\n",
         false,
         ":2: wrong id: expected four items separated by .\n",
         {{"A.B.C.D", {}}},
         false},
        {"second carriage return stays",
         "A.B.C.D\r\r\n",
         false,
         "A.B.C.D\r:1: wrong id: expected four items separated by .\n",
         {},
         false},
        {"carriage return inside the ID",
         "A.B\rC.D.E\n",
         false,
         "A.B\rC.D.E:1: wrong id: expected four items separated by .\n",
         {},
         false},
        {"escape character",
         "A.B.C.\x1b[2J\n",
         false,
         "A.B.C.\x1b[2J:1: wrong id: expected four items separated by .\n",
         {},
         false},
        {"delete character",
         "A.B.C.D\nE.F.G.H\x7f 00.*\n",
         false,
         "E.F.G.H\x7f:2: wrong id: expected four items separated by .\n",
         {{"A.B.C.D", {}}},
         true},
        {"two blanks give an empty channel list",
         "NN.STB.*.*  00.BHZ\n",
         true,
         "FILE:1: empty channel list after NN.STB.*.* (two blanks?): nothing of it is unpacked\n",
         {{"NN.STB.*.*", {""}}},
         true},
        {"channel list trimmed, extra tokens ignored",
         "A.B.C.D \t00.BHZ,,10.* \t extra\n",
         true,
         "FILE:1: channel pattern '' is not LOC.CHA and matches nothing\n",
         {{"A.B.C.D", {"00.BHZ", "", "10.*"}}},
         true},
        {"duplicate keeps first channels",
         "A.B.C.D 00.*\nA.B.C.D 10.*\n",
         true,
         "",
         {{"A.B.C.D", {"00.*"}}},
         true},
        {"empty location", "NN.STA..BHZ .BHZ\n", true, "", {{"NN.STA..BHZ", {".BHZ"}}}, true},
        {"a line of 4 KiB",
         "A.B.C." + std::string(4090, 'D') + "\n",
         true,
         "",
         {{"A.B.C." + std::string(4090, 'D'), {}}},
         false},
        {"a line over 4 KiB is refused",
         "A.B.C.D\nE.F.G." + std::string(4091, 'H') + "\nI.J.K.L\n",
         false,
         "E.F.G." + std::string(4090, 'H') + ":2: wrong id: expected four items separated by .\n",
         {{"A.B.C.D", {}}},
         false},
        {"a line over 4 KiB in its channel list",
         "A.B.C.D " + std::string(4100, ',') + "\n",
         false,
         "A.B.C.D:1: wrong id: expected four items separated by .\n",
         {},
         true},
    };
    for (const StreamFileCase &c : cases) {
        // Each case gets its own folder and application, since requests and the channel list flag
        // would otherwise carry over from the case before.
        Testing::TempDir dir;
        const std::string path = dir.write("streams", c.contents);
        AppProbe app({});
        Testing::WriterCapture written;
        EXPECT_EQ(app.readStreams(path), c.ok) << c.name;
        EXPECT_EQ(written.text(), withPath(c.err, path)) << c.name;
        // Stops the test on a wrong count, because the loop below indexes the list by the expected
        // requests.
        ASSERT_EQ(app.requestList.size(), c.requests.size()) << c.name;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_EQ(app.requestList[i]->streamID, c.requests[i].id) << c.name;
            EXPECT_EQ(app.requestList[i]->unpackChannels, c.requests[i].channels) << c.name;
            EXPECT_FALSE(app.requestList[i]->resumed) << c.name;
        }
        EXPECT_EQ(app.hasUnpackChannels, c.unpack) << c.name;
    }
}

// Lines that read, but are likely slips: each is taken as the rules say, with a warning that names
// the file and the line.
TEST(ReadStreams, LikelySlipsAreTakenWithAWarning) {
    // The warnings are kept without their line end, which the comparison below adds; an empty one
    // means that nothing at all may be written, as for ".HH?", a valid pattern with an empty
    // location.
    const struct {
        const char *line;
        std::string warning;
        std::vector<std::string> channels;
    } cases[] = {
        {"NN.STA..BHZ  00.BHZ",
         "FILE:2: empty channel list after NN.STA..BHZ (two blanks?): nothing of it is unpacked",
         {""}},
        {"NN.STA..BHZ # main sensor",
         "FILE:2: '#' after NN.STA..BHZ is taken as its channel list, not as a comment",
         {"#"}},
        {"NN.STA..BHZ 00.BHZ,junk",
         "FILE:2: channel pattern 'junk' is not LOC.CHA and matches nothing",
         {"00.BHZ", "junk"}},
        {"nn.sta..bhz",
         "FILE:2: nn.sta..bhz holds lower-case letters; stream IDs are compared as written",
         {}},
        {"NN.STA..BHZ 00.BHZ,.HH?", "", {"00.BHZ", ".HH?"}},
    };
    for (const auto &c : cases) {
        Testing::TempDir dir;
        const std::string path = dir.write("streams", std::string("# header\n") + c.line + "\n");
        AppProbe app({});
        Testing::WriterCapture written;
        EXPECT_TRUE(app.readStreams(path)) << c.line;
        EXPECT_EQ(written.text(), c.warning.empty() ? "" : withPath(c.warning, path) + "\n") << c.line;
        // The text alone does not tell a warning from an error, so the level of each captured line
        // is checked too.
        for (const Testing::LogLine &line : written.lines()) EXPECT_EQ(line.level, LL_WARNING) << c.line;
        ASSERT_EQ(app.requestList.size(), 1u) << c.line;
        EXPECT_EQ(app.requestList[0]->unpackChannels, c.channels) << c.line;
    }
}

TEST(ReadStreams, MissingFileIsReported) {
    Testing::TempDir dir;
    AppProbe app({});
    Testing::WriterCapture written;
    EXPECT_FALSE(app.readStreams(dir.file("missing")));
    EXPECT_EQ(written.lines(),
              (std::vector<LogLine>{{LL_ERROR, "Failed to open streams from file " + dir.file("missing")}}));
}

TEST(ReadStreams, AnythingButARegularFileIsRefused) {
    Testing::TempDir dir;
    // Both paths exist, and /dev/null could even be opened and read as an empty list. The refusal
    // must therefore come from the type of the file, not from a failed open.
    for (const std::string &path : {dir.path(), std::string("/dev/null")}) {
        AppProbe app({});
        Testing::WriterCapture written;
        EXPECT_FALSE(app.readStreams(path)) << path;
        EXPECT_EQ(written.lines(),
                  (std::vector<LogLine>{{LL_ERROR, "Stream file " + path + " is not a regular file"}}));
    }
}

// The window options must reach requests that come from the file as well. In the second half the
// bad ID makes init() fail before E.F.G.H from the command line is added, so no request is left.
TEST(ReadStreams, InitUsesTheWindowAndStopsOnAFailure) {
    Testing::TempDir dir;
    const std::string good = dir.write("good", "A.B.C.D\n");
    AppProbe app({"-f", good, "--begin", "2024-01-01 00:00:00", "--end", "2024-01-02 00:00:00"});
    ASSERT_TRUE(app.init());
    EXPECT_EQ(app.requestList[0]->startTime, Time(2024, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(app.requestList[0]->endTime, Time(2024, 1, 2, 0, 0, 0, 0));

    const std::string bad = dir.write("bad", "A.B.C\n");
    AppProbe failing({"-f", bad, "-A", "E.F.G.H"});
    Testing::WriterCapture written;
    EXPECT_FALSE(failing.init());
    EXPECT_EQ(written.lines(),
              (std::vector<LogLine>{{LL_ERROR, "A.B.C:1: wrong id: expected four items separated by ."}}));
    EXPECT_TRUE(failing.requestList.empty());
}

// The file is read first although -f comes last among the options. A.B.C.D is in both: the command
// line, which gives no channels, finds it already there and leaves its place and its "00.*" alone.
TEST(ReadStreams, StreamFileComesBeforeTheCommandLine) {
    Testing::TempDir dir;
    AppProbe app({"-A", "X.Y.Z.W", "-A", "A.B.C.D", "-f", dir.write("streams", "A.B.C.D 00.*\nE.F.G.H\n")});
    ASSERT_TRUE(app.init());
    EXPECT_EQ(requestOrder(app), (std::vector<std::string>{"A.B.C.D", "E.F.G.H", "X.Y.Z.W"}));
    EXPECT_EQ(app.requests.at("A.B.C.D")->unpackChannels, std::vector<std::string>{"00.*"});
}

TEST(FindRequest, FirstInOrderOfAddition) {
    AppProbe app({});
    app.addRequest("NN", "*", "*", "BHZ", Time::Null, Time::Null, {}, false);
    app.addRequest("NN", "STA", "", "BHZ", Time::Null, Time::Null, {}, false);
    app.addRequest("NN", "STB", "", "BHN", Time::Null, Time::Null, {}, false);
    EXPECT_EQ(app.findRequest("NN.STA..BHZ"), app.requestList[0]);
    EXPECT_EQ(app.findRequest("NN.STB..BHN"), app.requestList[2]);
    EXPECT_EQ(app.findRequest("NN.STB..BHE"), nullptr);
    EXPECT_EQ(app.findRequest("nn.STA..BHZ"), nullptr);
}

// Whatever mix of concrete and wildcard requests, added in whatever order: the request found is the
// first of requestList whose pattern matches.
TEST(FindRequest, SameAsTryingEveryRequestInOrder) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(11);
    const std::string codes[] = {"A", "B", "", "*", "?", "A*", "?B"};
    // Draws from the first n codes: pick(3) gives A, B or the empty code and so a concrete stream,
    // while pick(7) can also give wildcards.
    const auto pick = [&](int n) { return codes[random() % n]; };
    for (int round = 0; round < 200; ++round) {
        AppProbe app({});
        // Adds one to six requests. Equal IDs fall together, so the list can be shorter than
        // `count`.
        for (int r = 0, count = 1 + int(random() % 6); r < count; ++r)
            app.addRequest("N", pick(7), pick(7), pick(7), Time::Null, Time::Null, {}, false);
        for (int k = 0; k < 10; ++k) {
            const std::string streamID = "N." + pick(3) + "." + pick(3) + "." + pick(3);
            App::Request *expected = nullptr;
            // The plain search that findRequest() must agree with, by pointer: only the first
            // match is kept, so a later, more exact request does not replace it.
            for (App::Request *request : app.requestList)
                if (!expected && matchWildcard(request->streamID, streamID)) expected = request;
            EXPECT_EQ(app.findRequest(streamID), expected) << streamID;
        }
    }
}

// The mark is `userData` pointing to the item itself. Patterns are compared with the item's
// LOC.CHA, and a match in any request that covers the stream is enough, unlike findRequest(),
// where the first request decides: NN.STD.00.BHZ fails its own "10.*" but is marked through
// "00.BH?" of NN.*.*.*.
TEST(ItemAdded, MarksStreamsWhoseChannelMatchesACoveringRequest) {
    Testing::TempDir dir;
    AppProbe app({});
    // The tabs in the last line test the trimming: YY.STA.10.HHZ is marked only if "10.*" is freed
    // of the tab on either side. The two blanks after ZZ.STB.*.* leave it a single empty pattern,
    // which matches nothing.
    ASSERT_TRUE(app.readStreams(dir.write("streams",
                                          "NN.STA..BHZ .BHZ\n"
                                          "NN.*.*.* 00.BH?\n"
                                          "XX.STA..HHZ\n"
                                          "NN.STD.00.BHZ 10.*\n"
                                          "ZZ.STB.*.*  00.BHZ\n"
                                          "YY.*.*.HH? *.HHN,\t10.*\t\n")));
    const std::pair<const char *, bool> cases[] = {
        {"NN.STA..BHZ", true},     // exact request, its own channel
        {"NN.STB.00.BHN", true},   // wildcard request
        {"NN.STB.10.BHN", false},  // covered, but no channel matches
        {"XX.STA..HHZ", false},    // request without channels
        {"NN.STD.00.BHZ", true},   // exact request does not match, the wildcard does
        {"ZZ.STB.00.BHZ", false},  // the only pattern is empty
        {"YY.STA..HHN", true},    {"YY.STA.10.HHZ", true},
        {"YY.STA.00.HHZ", false}, {"QQ.STA..BHZ", false},  // no request at all
    };
    for (const auto &c : cases) {
        SessionTableItem it = itemOf(c.first);
        app.itemAdded(&it);
        EXPECT_EQ(it.userData, c.second ? &it : nullptr) << c.first;
    }
}

// The pattern ".BHZ" would match this item, yet it stays unmarked: addRequest() alone does not
// turn marking on, as reading a stream file with a channel list does.
TEST(ItemAdded, NothingIsMarkedWithoutChannelLists) {
    AppProbe app({});
    app.addRequest("NN", "STA", "", "BHZ", Time::Null, Time::Null, {".BHZ"}, false);
    SessionTableItem it = itemOf("NN.STA..BHZ");
    app.itemAdded(&it);
    EXPECT_EQ(it.userData, nullptr);
}

// Here itemAdded() is not called by the test: the server's response lines go through the session
// table, which must call back into the application when an item is added and when one is removed.
TEST(ItemAdded, BoundToTheSessionTable) {
    Testing::TempDir dir;
    AppProbe app({});
    ASSERT_TRUE(app.readStreams(dir.write("streams", "NN.*.*.* .BHZ\n")));
    const auto respond = [&](const std::string &line) {
        return app.sessionTable.handleResponse(line.c_str(), int(line.size()));
    };
    for (const char *line : {"REQUESTS", "ID:7,SID:NN.STA..BHZ,FMT:MSEED", "ID:8,SID:NN.STA..BHN,FMT:MSEED"})
        ASSERT_EQ(respond(line), 0) << line;
    ASSERT_NE(app.sessionTable.findItem(7), nullptr);
    EXPECT_EQ(app.sessionTable.findItem(7)->userData, app.sessionTable.findItem(7));
    EXPECT_EQ(app.sessionTable.findItem(8)->userData, nullptr);

    // Set by hand to the state in which item 7 is the current one. Removing item 8 must not touch
    // it.
    app.currentID = 7;
    app.currentItem = app.sessionTable.findItem(7);
    ASSERT_EQ(respond("ID:-8,SID:NN.STA..BHN"), 0);
    EXPECT_EQ(app.currentID, 7);
    EXPECT_EQ(app.currentItem, app.sessionTable.findItem(7));
    // Once item 7 is removed its pointer must not be used again, so both the ID and the pointer
    // have to be reset.
    ASSERT_EQ(respond("ID:-7,SID:NN.STA..BHZ"), 0);
    EXPECT_EQ(app.currentID, -1);
    EXPECT_EQ(app.currentItem, nullptr);
}

// The marks must be those of trying every request in map order, whatever mix of concrete and
// wildcard requests there is.
TEST(ItemAdded, SameMarksAsTryingEveryRequest) {
    std::mt19937 random(7);
    const std::string codes[] = {"A", "B", "", "*", "?", "A*", "?B"};
    const auto pick = [&](int n) { return codes[random() % n]; };
    for (int round = 0; round < 200; ++round) {
        AppProbe app({});
        std::string file;
        // Six lines, each with a wildcard-prone ID and two patterns: the first draws on all the
        // codes, the second is A, B or nothing before ".A".
        for (int i = 0; i < 6; ++i)
            file += "N." + pick(7) + "." + pick(7) + "." + pick(7) + " " + pick(7) + "." + pick(7) + "," +
                    pick(3) + ".A\n";
        Testing::TempDir dir;
        ASSERT_TRUE(app.readStreams(dir.write("streams", file)));
        for (int i = 0; i < 10; ++i) {
            // Station and channel are A or B and only the location may be empty, so the item is
            // always a concrete stream.
            SessionTableItem it = itemOf("N." + pick(2) + "." + pick(3) + "." + pick(2));
            bool expected = false;
            // Walks the requests as the application holds them, not the text of the file, because
            // a repeated ID keeps only its first channel list. The order does not matter here,
            // since one match in any request sets the mark.
            for (const auto &entry : app.requests) {
                if (!matchWildcard(entry.first, it.streamID)) continue;
                for (const std::string &pattern : entry.second->unpackChannels)
                    if (matchWildcard(pattern, it.loc + "." + it.cha)) expected = true;
            }
            app.itemAdded(&it);
            EXPECT_EQ(it.userData != nullptr, expected) << file << it.streamID;
        }
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
