// The journal: reading it, resuming requests from it, the end-time threshold, and writing it back
// whole at shut-down (atomically, through symbolic links, or to standard output).
#include "app/journal/journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "client/streamid.h"
#include "client/wildcard.h"
#include "tests/support/appprobe.h"
#include "tests/support/logcapture.h"
#include "tests/support/sessionitem.h"
#include "tests/support/simserver.h"
#include "tests/support/tempdir.h"

namespace Orvik {
namespace VARN {
namespace {

using Testing::AppProbe;
using Testing::itemOf;
using Testing::readFile;
using Testing::TempDir;
using States = std::map<std::string, Time>;

const Time T1(2023, 11, 14, 22, 13, 20, 500000);
const Time T2(2023, 11, 14, 22, 13, 21, 0);
const std::string T1Text = "2023-11-14T22:13:20.5Z";
const std::string T2Text = "2023-11-14T22:13:21.0000Z";

/// A journal of its own table, path and threshold, whose clock reads `Now`.
struct JournalFile {
    static Time Now;
    static Time clock() { return Now; }

    explicit JournalFile(const std::string &path = std::string()) : path(path) {}

    States states;
    std::string path;
    TimeSpan threshold{86400.0};
    Journal journal{states, path, threshold, clock};
};

Time JournalFile::Now = Time(2024, 6, 1, 12, 0, 0, 0);

/// Loads `contents` as the journal file.
States load(const std::string &contents) {
    TempDir dir;
    JournalFile file(dir.write("journal", contents));
    file.journal.read();
    return file.states;
}

TEST(JournalRead, Table) {
    const struct {
        const char *name;
        std::string contents;
        States states;
    } cases[] = {
        {"as written",
         "NN.STA..BHN " + T2Text + "\nNN.STA..BHZ " + T1Text + "\n",
         {{"NN.STA..BHN", T2}, {"NN.STA..BHZ", T1}}},
        {"any white space in a line, blank lines, no final newline",
         "\n  A.B.C.D\t" + T1Text + " \r\n\n \nE.F.G.H   " + T2Text,
         {{"A.B.C.D", T1}, {"E.F.G.H", T2}}},
        {"a state split over two lines is no state", "A.B.C.D\n" + T1Text + "\n", {}},
        {"longer fraction", "A.B.C.D 2023-11-14T22:13:20.500000Z\n", {{"A.B.C.D", T1}}},
        {"no fraction is dropped",
         "A.B.C.D 2023-11-14T22:13:20Z\nE.F.G.H " + T2Text + "\n",
         {{"E.F.G.H", T2}}},
        {"later entry wins", "A.B.C.D " + T2Text + "\nA.B.C.D " + T1Text + "\n", {{"A.B.C.D", T1}}},
        {"a line without a time, or with a third word, leaves the other lines as they are",
         "A.B.C.D\nE.F.G.H " + T1Text + " X.Y.Z.W\nI.J.K.L " + T2Text + "\nM.N.O.P " + T1Text + "\n",
         {{"I.J.K.L", T2}, {"M.N.O.P", T1}}},
        {"stream ID not examined", "anything " + T1Text + "\n", {{"anything", T1}}},
        {"odd token at the end", "A.B.C.D " + T1Text + "\nE.F.G.H\n", {{"A.B.C.D", T1}}},
        {"empty", "", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(load(c.contents), c.states) << c.name;
}

TEST(JournalRead, MissingFileIsReportedAndStartContinues) {
    Testing::WriterCapture writers;
    TempDir dir;
    const std::string path = dir.file("journal");
    AppProbe app({"-j", path, "-A", "NN.STA..BHZ"});
    Testing::LogCapture capture;
    writers.clear();
    EXPECT_TRUE(app.init());
    EXPECT_EQ(writers.text(), "Unable to load last state from file " + path + "\n");
    EXPECT_TRUE(capture.has(LL_DEBUG, "Reading states from file " + path)) << capture.dump();
    EXPECT_TRUE(capture.has(LL_INFO, "Recovered 0 states")) << capture.dump();
}

TEST(JournalRead, WrittenFileReadsBackToTheSameTable) {
    TempDir dir;
    const States states = {{"NN.STA..BHZ", T1},
                           {"NN.STA..BHN", T2},
                           {"XX.A.00.HHZ", Time(1, 1)},
                           {"XX.A.00.HHE", Time(1700000000, 999999)},
                           {"XX.A.00.HHN", Time(4102444800, 10)}};
    JournalFile writer(dir.file("journal"));
    writer.states = states;
    writer.journal.write();

    JournalFile reader(writer.path);
    reader.threshold = TimeSpan(1e10);  // the year 2100 is no state too far ahead here
    reader.journal.read();
    EXPECT_EQ(reader.states, states);
}

// A token of a damaged journal may hold a NUL byte; written back shortened at it, it would come back as
// the state of another stream and move that stream back (found by journal_fuzz).
TEST(JournalRead, StreamIDsWithANulByteAreWrittenBackWhole) {
    TempDir dir;
    const States states = {{"A.B.C.D", T2}, {std::string("A.B.C.D\0junk", 12), T1}};
    JournalFile writer(dir.file("journal"));
    writer.states = states;
    writer.journal.write();
    EXPECT_EQ(readFile(writer.path),
              "A.B.C.D " + T2Text + "\n" + std::string("A.B.C.D\0junk ", 13) + T1Text + "\n");

    JournalFile reader(writer.path);
    reader.journal.read();
    EXPECT_EQ(reader.states, states);
}

// A server may name a stream with a blank inside (the session table keeps inner white space). Written
// as it is, the ID would put the token pairs out of step and lose the states after it (found by
// packetloop_fuzz): it is left out, and the other states read back.
TEST(JournalWrite, StreamIDsWithWhiteSpaceAreLeftOut) {
    Testing::WriterCapture writers;
    TempDir dir;
    JournalFile writer(dir.file("journal"));
    writer.states = {{"XX.STA2..BHE SF", T1}, {"XX.STA2..BHN\tX", T1}, {"XX.STA3..BHZ", T2}};
    writers.clear();
    writer.journal.write();
    EXPECT_EQ(writers.text(),
              "XX.STA2..BHE SF: stream ID holds white space, not written to the journal\n"
              "XX.STA2..BHN\tX: stream ID holds white space, not written to the journal\n");
    EXPECT_EQ(readFile(writer.path), "XX.STA3..BHZ " + T2Text + "\n");

    JournalFile reader(writer.path);
    reader.journal.read();
    EXPECT_EQ(reader.states, States({{"XX.STA3..BHZ", T2}}));
}

struct ResumeCase {
    const char *name;
    std::vector<std::string> args;
    States states;
    /// stream ID, resumed, start (null: the command-line window), in order of addition
    std::vector<std::tuple<std::string, bool, Time>> requests;
};

TEST(JournalResume, Table) {
    const Time begin(2024, 1, 1, 0, 0, 0, 0);
    const ResumeCase cases[] = {
        {"wildcard covers a journal stream",
         {"-A", "NN.*.*.BHZ"},
         {{"NN.STA..BHZ", T1}},
         {{"NN.*.*.BHZ", false, begin}, {"NN.STA..BHZ", true, T1}}},
        {"same ID updates the request",
         {"-A", "NN.STB..BHN", "-A", "NN.STA..BHZ"},
         {{"NN.STA..BHZ", T1}},
         {{"NN.STB..BHN", false, begin}, {"NN.STA..BHZ", true, T1}}},
        {"uncovered states are not requested",
         {"-A", "NN.STA..BHZ"},
         {{"XX.STA..BHZ", T1}, {"NN.STA..BHN", T2}},
         {{"NN.STA..BHZ", false, begin}}},
        {"map order of the states",
         {"-A", "*.*.*.*"},
         {{"B.S..Z", T2}, {"A.S..Z", T1}},
         {{"*.*.*.*", false, begin}, {"A.S..Z", true, T1}, {"B.S..Z", true, T2}}},
        {"extra pieces are cut to four",
         {"-A", "*.*.*.*"},
         {{"A.B.C.D.E", T1}},
         {{"*.*.*.*", false, begin}, {"A.B.C.D", true, T1}}},
    };
    for (const ResumeCase &c : cases) {
        TempDir dir;
        std::string journal;
        for (const auto &state : c.states) journal += state.first + " " + state.second.iso() + "\n";
        std::vector<std::string> args = c.args;
        for (const char *arg : {"--begin", "2024-01-01 00:00:00", "--end", "2024-02-01 00:00:00", "-j"})
            args.push_back(arg);
        args.push_back(dir.write("journal", journal));
        AppProbe app(args);
        ASSERT_TRUE(app.init()) << c.name;
        ASSERT_EQ(app.requestList.size(), c.requests.size()) << c.name;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            const App::Request &request = *app.requestList[i];
            EXPECT_EQ(request.streamID, std::get<0>(c.requests[i])) << c.name;
            EXPECT_EQ(request.resumed, std::get<1>(c.requests[i])) << c.name;
            EXPECT_EQ(request.startTime, std::get<2>(c.requests[i])) << c.name;
            EXPECT_EQ(request.endTime.valid(), !request.resumed) << c.name;
        }
        EXPECT_EQ(app.states, c.states) << c.name;
    }
}

TEST(JournalResume, ResumedRequestKeepsItsChannels) {
    TempDir dir;
    AppProbe app({"-f", dir.write("streams", "NN.STA..BHZ .BHZ\n"), "-j",
                  dir.write("journal", "NN.STA..BHZ " + T1Text + "\n")});
    ASSERT_TRUE(app.init());
    ASSERT_EQ(app.requestList.size(), 1u);
    EXPECT_TRUE(app.requestList[0]->resumed);
    EXPECT_EQ(app.requestList[0]->unpackChannels, std::vector<std::string>{".BHZ"});
}

// Requests added while resuming take part in the matching of later states, as searching
// requestList in order does; the result must be the same as that search.
TEST(JournalResume, SameRequestsAsSearchingInOrder) {
    std::mt19937 random(11);
    const std::string codes[] = {"A", "B", "", "*", "?", "A*", "?B", "B.C"};
    const auto pick = [&](int n) { return codes[random() % n]; };
    for (int round = 0; round < 300; ++round) {
        AppProbe fast({}), naive({});
        for (int i = 0; i < 4; ++i) {
            const std::string sta = pick(7), loc = pick(7), cha = pick(7);
            for (AppProbe *app : {&fast, &naive})
                app->addRequest("N", sta, loc, cha, Time::Null, Time::Null, {}, false);
        }
        for (int i = 0; i < 8; ++i)
            fast.states["N." + pick(8) + "." + pick(8) + "." + pick(8)] = Time(1000 + i, 0);

        fast.resumeStates();
        for (const auto &state : fast.states) {
            for (size_t i = 0; i < naive.requestList.size(); ++i) {
                if (!matchWildcard(naive.requestList[i]->streamID, state.first)) continue;
                const std::vector<std::string> p = splitAtEveryDot(state.first);
                naive.addRequest(p[0], p[1], p[2], p[3], state.second, Time::Null, {}, true);
                break;
            }
        }
        ASSERT_EQ(fast.requestList.size(), naive.requestList.size());
        for (size_t i = 0; i < fast.requestList.size(); ++i) {
            EXPECT_EQ(fast.requestList[i]->streamID, naive.requestList[i]->streamID);
            EXPECT_EQ(fast.requestList[i]->startTime, naive.requestList[i]->startTime);
            EXPECT_EQ(fast.requestList[i]->resumed, naive.requestList[i]->resumed);
        }
    }
}

TEST(JournalThreshold, EndTimesTooFarAheadAreRefused) {
    Testing::WriterCapture writers;
    const struct {
        const char *maxTimeDiff;
        double ahead;
        bool recorded;
    } cases[] = {
        {"86400", 86401, false}, {"86400", 86399, true}, {"86400", -1e9, true}, {"0", 1, false},
        {"0", -1, true},         {"2.5", 3, false},      {"2.5", 1.5, true},
    };
    for (const auto &c : cases) {
        AppProbe app({"--max-time-diff", c.maxTimeDiff, "-A", "NN.STA..BHZ"});
        ASSERT_TRUE(app.init());
        const Time previous(1000, 0);
        app.states["NN.STA..BHZ"] = previous;
        const Time end = Time::GMT() + TimeSpan(c.ahead);
        writers.clear();
        app.setStreamState("NN.STA..BHZ", end);
        const std::string err = writers.text();
        EXPECT_EQ(app.states["NN.STA..BHZ"], c.recorded ? end : previous) << c.maxTimeDiff << " " << c.ahead;
        EXPECT_EQ(err,
                  c.recorded ? "" : "NN.STA..BHZ: end time offset threshold reached: " + end.iso() + "\n")
            << c.maxTimeDiff << " " << c.ahead;
    }
}

TEST(JournalThreshold, AnEarlierEndTimeMovesTheStateBack) {
    AppProbe app({"-A", "NN.STA..BHZ"});
    ASSERT_TRUE(app.init());
    app.setStreamState("XX.NEW..BHZ", T2);
    app.setStreamState("XX.NEW..BHZ", T1);
    EXPECT_EQ(app.states, (States{{"XX.NEW..BHZ", T1}}));
}

// The packet loop notes states through the handles of its routes, one per request ID and stream;
// every sequence must leave the states and the messages that noting them by stream ID leaves, whatever
// stream an ID stands for from one record to the next, and a handle finds its own stream's state.
TEST(JournalThreshold, StatesNotedThroughHandlesAreStatesByStreamID) {
    Testing::WriterCapture writers;
    const Time now = JournalFile::Now;
    const Time ahead = now + TimeSpan(3 * 86400.0);
    const struct {
        int id;
        const char *streamID;
        Time end;
    } steps[] = {
        // clang-format off
        {7, "NN.STA..BHZ", T1},
        {7, "NN.STA..BHZ", T2},
        {8, "NN.STB..BHZ", T1},
        {7, "NN.STC..BHZ", T2},      // the ID now stands for another stream
        {7, "NN.STA..BHZ", T1},      // and for the first one again
        {9, "NN.NEW..BHZ", ahead},   // refused: no entry is made for it
        {9, "NN.NEW..BHZ", now},
        {9, "NN.OLD..BHZ", T1},      // a stream the journal held
        {-1, "NN.NEG..BHZ", T2},
        {70000, "NN.BIG..BHZ", T2},
        {0, "NN.ZERO..BHZ", T1},
        {65535, "NN.TOP..BHZ", T2},
        {8, "NN.STB..BHZ", ahead},
        {10, "NN.STE.BHZ", T1},      // three parts: kept in the four-part form
        {10, "NN.STE..BHZ", T2},     // which is the same stream
        {11, "NN..STF...BHZ", T1},   // runs of dots count as one
        {12, "NN.STG..BHZ", T1},     // the four-part text is the remembered key itself
        {12, "NN.STG.BHZ", T2},      // a three-part text of the same stream is not
        {12, "NN.STH..BHZ", T1},     // nor is another stream's four-part text
        // clang-format on
    };
    JournalFile byID, byStream;
    byID.states = byStream.states = {{"NN.OLD..BHZ", T2}};
    // The handle of each ID, as its route keeps it: a fresh one whenever the ID stands for another
    // stream than before, the one before settled, as a route settles its handle when it goes.
    std::map<int, std::pair<std::string, StateHandle>> routes;
    for (const auto &step : steps) {
        auto &route = routes[step.id];
        if (route.first != step.streamID) {
            route.second.settle();
            route = {step.streamID, StateHandle()};
        }
        const SessionTableItem item = itemOf(step.streamID);
        writers.clear();
        EXPECT_EQ(byID.journal.note(route.second, item, step.end), step.end != ahead);
        const std::string byIDErrors = writers.text();
        writers.clear();
        byStream.journal.note(step.streamID, step.end);
        EXPECT_EQ(byIDErrors, writers.text()) << step.id << " " << step.streamID;
        const Time *state = route.second.state();
        if (!state) {
            EXPECT_EQ(step.end, ahead) << "only a refused first note leaves the handle empty";
            EXPECT_EQ(byID.states, byStream.states) << step.id << " " << step.streamID;
            continue;
        }
        EXPECT_EQ(*state, byStream.states.at(normalStreamID(item))) << step.id << " " << step.streamID;
        route.second.settle();
        EXPECT_EQ(byID.states, byStream.states) << "settled, " << step.id << " " << step.streamID;
    }
    for (auto &route : routes) route.second.second.settle();
    EXPECT_EQ(byID.states.count("NN.NEW..BHZ"), 1u);
    EXPECT_EQ(byID.states.at("NN.STA..BHZ"), T1);
    EXPECT_EQ(byID.states.at("NN.STC..BHZ"), T2);
    EXPECT_EQ(byID.states.at("NN.STB..BHZ"), T1);
    EXPECT_EQ(byID.states.at("NN.STE..BHZ"), T2);
    EXPECT_EQ(byID.states.at("NN.STF..BHZ"), T1);
    EXPECT_EQ(byID.states.count("NN.STE.BHZ"), 0u);
}

TEST(JournalWrite, ReplacesTheFileWhole) {
    TempDir dir;
    const std::string path = dir.write("journal", "OLD.STA..BHZ " + T1Text + "\n");
    std::ifstream old(path);  // still open on the old file when the new one takes its name

    JournalFile app(path);
    app.states = {{"NN.STA..BHZ", T1}, {"NN.STA..BHN", T2}};
    Testing::LogCapture capture;
    testing::internal::CaptureStdout();
    app.journal.write();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(readFile(path), "NN.STA..BHN " + T2Text + "\nNN.STA..BHZ " + T1Text + "\n");
    std::string oldContents((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(oldContents, "OLD.STA..BHZ " + T1Text + "\n");
    EXPECT_EQ(Testing::folderEntries(dir.path()), std::vector<std::string>{"journal"});
    EXPECT_EQ(capture.lines(), (std::vector<Testing::LogLine>{{LL_DEBUG, "Flushing states"}}));
}

TEST(JournalWrite, KeepsThePermissionsOfTheFile) {
    TempDir dir;
    const std::string path = dir.write("journal", "");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    JournalFile app(path);
    app.states = {{"NN.STA..BHZ", T1}};
    app.journal.write();
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(JournalWrite, SymbolicLinksStayLinks) {
    Testing::WriterCapture writers;
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it names
        std::string target;
        bool targetExists;
    } cases[] = {
        {"absolute", {{"journal", "@/data/state"}}, "data/state", true},
        {"relative", {{"journal", "data/state"}}, "data/state", true},
        {"chain", {{"journal", "data/link"}, {"data/link", "state"}}, "data/state", true},
        {"dangling", {{"journal", "data/state"}}, "data/state", false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.file("data"));
        if (c.targetExists) dir.write(c.target, "OLD.STA..BHZ " + T1Text + "\n");
        for (const auto &link : c.links) {
            const std::string named =
                link.second[0] == '@' ? dir.path() + link.second.substr(1) : link.second;
            ASSERT_EQ(symlink(named.c_str(), dir.file(link.first).c_str()), 0) << c.name;
        }
        JournalFile app(dir.file("journal"));
        app.states = {{"NN.STA..BHZ", T2}};
        writers.clear();
        app.journal.write();
        EXPECT_EQ(writers.text(), "") << c.name;

        for (const auto &link : c.links)
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link.first))) << c.name << " " << link.first;
        EXPECT_FALSE(std::filesystem::is_symlink(dir.file(c.target))) << c.name;
        EXPECT_EQ(readFile(dir.file(c.target)), "NN.STA..BHZ " + T2Text + "\n") << c.name;
        EXPECT_EQ(readFile(dir.file("journal")), "NN.STA..BHZ " + T2Text + "\n") << c.name;
        for (const std::string &folder : {dir.path(), dir.file("data")})
            for (const std::string &name : Testing::folderEntries(folder))
                EXPECT_TRUE(name == "journal" || name == "data" || name == "link" || name == "state")
                    << c.name << ": left behind " << name;
    }
}

TEST(JournalWrite, FallsBackToStandardOutput) {
    Testing::WriterCapture writers;
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    const std::string missingFolder = dir.file("missing/journal");
    const std::string aFolder = dir.file("folder");
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    for (const std::string &path : {missingFolder, aFolder, dir.file("loop")}) {
        JournalFile app(path);
        app.states = {{"NN.STA..BHZ", T1}, {"NN.STA..BHN", T2}};
        Testing::LogCapture capture;
        testing::internal::CaptureStdout();
        writers.clear();
        app.journal.write();
        EXPECT_EQ(writers.text(), "Unable to save state to " + path + ", write to stdout\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "NN.STA..BHN " + T2Text + "\nNN.STA..BHZ " + T1Text + "\n");
        EXPECT_TRUE(capture.has(LL_DEBUG, "Flushing states"));
    }
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"folder", "loop"}));
    EXPECT_TRUE(Testing::folderEntries(aFolder).empty());
}

/// Standard output and standard error of this process go into pipes while it lives; `take` ends that
/// and returns what each received. Pipes, unlike regular files, are not bound by a file size limit.
class PipedStandardStreams {
public:
    PipedStandardStreams() {
        for (int i = 0; i < 2; ++i) {
            if (pipe(ends[i]) != 0) ends[i][0] = ends[i][1] = -1;
            std::fflush(i == 0 ? stdout : stderr);
            saved[i] = dup(i + 1);
            dup2(ends[i][1], i + 1);
            close(ends[i][1]);
        }
    }
    std::pair<std::string, std::string> take() {
        std::string texts[2];
        for (int i = 0; i < 2; ++i) {
            std::fflush(i == 0 ? stdout : stderr);
            dup2(saved[i], i + 1);
            close(saved[i]);
            char buf[4096];
            for (ssize_t n; (n = read(ends[i][0], buf, sizeof(buf))) > 0;) texts[i].append(buf, size_t(n));
            close(ends[i][0]);
        }
        return {texts[0], texts[1]};
    }

private:
    int ends[2][2];
    int saved[2];
};

TEST(JournalWrite, AFullDiskLeavesTheOldJournalWholeAndTheTableGoesToStandardOutput) {
    TempDir dir;
    const std::string old = "NN.OLD..BHZ " + T1Text + "\n";
    JournalFile app(dir.write("journal", old));
    std::string table;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "NN.S" + std::to_string(100 + i) + "..BHZ";
        app.states[id] = T2;
        table += id + " " + T2Text + "\n";
    }
    // A file size limit makes every write past its first 100 bytes fail, as a full disk does.
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 100;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    PipedStandardStreams streams;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    app.journal.write();
    setrlimit(RLIMIT_FSIZE, &before);
    const auto [out, errors] = streams.take();
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(errors, "Unable to save state to " + app.path + ", write to stdout\n");
    EXPECT_EQ(out, table);
    EXPECT_EQ(readFile(app.path), old);
    EXPECT_EQ(Testing::folderEntries(dir.path()), std::vector<std::string>{"journal"});
}

TEST(JournalWrite, WithoutAJournalFileTheTableGoesToStandardOutput) {
    Testing::WriterCapture writers;
    JournalFile app;
    app.states = {{"NN.STA..BHZ", T1}};
    testing::internal::CaptureStdout();
    writers.clear();
    app.journal.write();
    EXPECT_EQ(writers.text(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NN.STA..BHZ " + T1Text + "\n");
}

// What a stream given by fopencookie received, and in how many writes.
struct CountedWrites {
    std::string text;
    int writes = 0;
};

ssize_t countWrite(void *cookie, const char *buf, size_t size) {
    CountedWrites &counted = *static_cast<CountedWrites *>(cookie);
    counted.text.append(buf, size);
    ++counted.writes;
    return ssize_t(size);
}

// The table goes to standard output through its buffer: a write per buffer, not one per line.
TEST(JournalWrite, StandardOutputTakesTheTableAWritePerBuffer) {
    JournalFile app;
    std::string table;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "NN.S" + std::to_string(1000 + i) + "..BHZ";
        app.states[id] = T2;
        table += id + " " + T2Text + "\n";
    }
    CountedWrites counted;
    FILE *stream = fopencookie(&counted, "w", cookie_io_functions_t{nullptr, countWrite, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    constexpr size_t Buffer = 4096;
    setvbuf(stream, nullptr, _IOFBF, Buffer);
    FILE *const saved = stdout;
    stdout = stream;
    app.journal.write();
    stdout = saved;
    std::fclose(stream);
    EXPECT_EQ(counted.text, table);
    EXPECT_LE(counted.writes, int(table.size() / Buffer) + 2);
}

TEST(JournalWrite, OnlyWhenInitGotAsFarAsReadingIt) {
    Testing::WriterCapture writers;
    const std::string original = "NN.STA..BHZ 2023-11-14T22:13:20.500000Z\n";
    TempDir serverDir;
    Testing::SimServer server;
    ASSERT_TRUE(server.start({"--stream", "XX.STA..BHZ:1:RAW/INT32/1"}, serverDir.path()));
    std::vector<std::string> started = {"-A", "XX.STA..BHZ"};
    for (const std::string &arg : Testing::emptyWindowSession(server)) started.push_back(arg);
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string after;
    } cases[] = {
        {"help", {"--help"}, original},
        {"bad option", {"--bogus"}, original},
        {"bad time", {"--begin", "2023-01-01"}, original},
        {"bad address", {"-I", "H:0"}, original},
        {"no requests", {}, "NN.STA..BHZ " + T1Text + "\n"},
        {"started", started, "NN.STA..BHZ " + T1Text + "\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-j", dir.write("journal", original)});
        AppProbe app(args);
        writers.clear();
        app.exec();
        writers.text();
        EXPECT_EQ(readFile(dir.file("journal")), c.after) << c.name;
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
