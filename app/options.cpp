// The command line: the option table, its parse into the fields of App, and the checks of the
// parsed values, the server address included.
#include <boost/algorithm/string.hpp>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "app/app.h"
#include "app/flagcounter.h"
#include "app/hidepassword.h"
#include "client/logwriters.h"
#include "client/streamid.h"

namespace po = boost::program_options;

namespace Orvik {
namespace VARN {

namespace {

const uint16_t DefaultPort = 18002;

std::string helpText(const po::options_description &description) {
    std::ostringstream text;
    text << description;
    return text.str();
}

// User names and passwords may carry the three characters that the address format itself uses, in
// the URL convention; every other text stays as it is written.
std::string percentDecode(const std::string &text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string code = text[i] == '%' ? boost::to_upper_copy(text.substr(i + 1, 2)) : "";
        if (code == "40" || code == "3A" || code == "25") {
            decoded += code == "40" ? '@' : code == "3A" ? ':' : '%';
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// A decimal port of 1 to 65535 at the start of `text` (leading white space skipped, anything after
// the number ignored); false when there is none.
bool readPort(const char *text, uint16_t &port) {
    char *end = nullptr;
    const long value = strtol(text, &end, 10);
    if (end == text || value < 1 || value > 65535) return false;
    port = uint16_t(value);
    return true;
}

// The library's parser takes each option off the front of its list of tokens, which costs the
// square of their number: 20,000 -A options took seconds. It parses pieces of the command line
// instead, each cut before an -A, which never passes for another option's value (the parser refuses
// an option in that place), and none after a "--"; the options of all pieces are stored together,
// so that repetitions are checked as in one parse.
po::parsed_options parseInPieces(int argc, char **argv, const po::options_description &description) {
    const size_t pieceTokens = 64;
    po::parsed_options all(&description);
    std::vector<std::string> piece;
    const auto parsePiece = [&] {
        const po::parsed_options parsed = po::command_line_parser(piece).options(description).run();
        all.options.insert(all.options.end(), parsed.options.begin(), parsed.options.end());
        // How the store's messages write an option's name ("--dump"), as the parser has it.
        all.m_options_prefix = parsed.m_options_prefix;
        piece.clear();
    };
    bool terminated = false;
    for (int i = 1; i < argc; ++i) {
        const std::string token = argv[i];
        terminated = terminated || token == "--";
        if (!terminated && piece.size() >= pieceTokens && (token == "-A" || token == "--add-stream"))
            parsePiece();
        piece.push_back(token);
    }
    parsePiece();
    return all;
}

}  // namespace

bool App::initCommandLine() {
    verbosity = 0;
    optionsDescription = std::make_shared<po::options_description>();

    po::options_description generic("Generic");
    generic.add_options()("help,h", "produce help message")(
        "version,V", "print the program's name and version")("verbosity", po::value<uint32_t>(&verbosity),
                                                             "Verbosity level [0..4]")(
        "v,v", new FlagCounter(&verbosity), "Increase verbosity level (may be repeated, eg. -vv)");

    po::options_description journalOptions("Journal");
    journalOptions.add_options()("journal,j", po::value<std::string>(&journalFile),
                                 "File to store stream states. Use an empty string to disable this feature.");

    po::options_description mode("Mode");
    mode.add_options()("archive", "Disable realtime mode")(
        "dump", "Dump all received data to stdout and don't use the output port")(
        "in-order", "Request all records in-order. Out-of-order records will be skipped")(
        "max-time-diff", po::value<float>(&maxTimeDiff),
        "The maxmimum time difference with respect to current time of the end time of a received record. "
        "If exceeded then the end time will not be logged into the state file.")(
        "data-timeout", po::value<uint32_t>(&dataTimeout),
        "Seconds without a byte from the server after which the connection is given up and made "
        "again (300 unless given, 0: never)")(
        "check",
        "Check the configuration and exit: read the streams and the journal, connect, log in, send the "
        "request block and report which requests the server announces; nothing is passed on");

    po::options_description streams("Streams");
    streams.add_options()("input,I", po::value<std::string>(&input),
                          "Data input host [[varn|varns]://][user:pass@]host[:port]")(
        "add-stream,A", po::value<std::vector<std::string>>(&streamIDs), "StreamID [net.sta.loc.cha] to add")(
        "stream-file,f", po::value<std::string>(&streamFile), "Stream configuration file")(
        "begin", po::value<std::string>(&beginText), "Start time of data time window")(
        "end", po::value<std::string>(&endText), "End time of data time window");

    optionsDescription->add(generic).add(journalOptions).add(mode).add(streams);

    variablesMap.clear();
    dataTimeout = DefaultDataTimeout;
    try {
        const po::parsed_options parsed = parseInPieces(argc, argv, *optionsDescription);
        // The SeedLink server appends the plugin's name to its command: that one word is taken and
        // ignored, a second one is a mistake in the command.
        if (po::collect_unrecognized(parsed.options, po::include_positional).size() > 1)
            throw po::too_many_positional_options_error();
        po::store(parsed, variablesMap);
        po::notify(variablesMap);
    } catch (const std::exception &e) {
        writeLogLine(LL_ERROR, (hidePassword(e.what()) + "\n" + helpText(*optionsDescription)).c_str());
        return false;
    }
    return true;
}

bool App::validateParameters() {
    if (variablesMap.count("help")) {
        writeLogLine(LL_INFO, helpText(*optionsDescription).c_str());
        return false;
    }
    if (variablesMap.count("version")) {
        printf("varn_plugin %s\n", VARN_VERSION);
        fflush(stdout);
        versionShown = true;
        return false;
    }

    for (const std::string &streamID : streamIDs) {
        if (splitAtEveryDot(streamID).size() != 4 || hasControlCharacter(streamID)) {
            LogError("Invalid streamID '%s'", streamID.c_str());
            return false;
        }
    }

    if (!beginText.empty() && !startTime.fromString(beginText, "%F %T")) {
        LogError("Wrong start time format, expected 'YEAR-MONTH-DAY HOUR:MINUTE:SECOND'");
        return false;
    }
    if (!endText.empty() && !endTime.fromString(endText, "%F %T")) {
        LogError("Wrong end time format, expected 'YEAR-MONTH-DAY HOUR:MINUTE:SECOND'");
        return false;
    }

    // A window that ends before it starts would ask the server for nothing, and wait for ever.
    if (startTime.valid() && endTime.valid() && endTime < startTime) {
        LogError("Wrong time window: the end %s lies before the start %s", endTime.iso().c_str(),
                 startTime.iso().c_str());
        return false;
    }

    if (!input.empty() && !parseURL(input)) {
        LogError("Wrong input address format, expected [[varn|varns]://][user:pass@]host[:port]");
        return false;
    }

    if (variablesMap.count("dump")) dump = true;
    if (variablesMap.count("archive")) archive = true;
    if (variablesMap.count("in-order")) outOfOrder = false;
    if (variablesMap.count("check")) check = true;
    return true;
}

bool App::parseURL(std::string url) {
    boost::trim(url);

    std::string scheme = "varn";
    std::string rest = url;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = url.substr(0, schemeEnd);
        rest = url.substr(schemeEnd + 3);
    }

    if (scheme == "varns") {
        useSSL = true;
    } else if (scheme == "varn") {
        useSSL = false;
    } else {
        useSSL = false;
        LogError("unsupported protocol: %s", hidePassword(scheme).c_str());
        return false;
    }

    // More than one separator means an '@' inside the credentials: splitting there would take part
    // of a password for the host and send it to the resolver, so the address is refused as it stands.
    std::vector<std::string> pieces;
    boost::split(pieces, rest, boost::is_any_of("@"), boost::token_compress_on);
    if (pieces.size() > 2) return false;
    std::string hostPart = pieces[0];
    if (pieces.size() == 2) {
        std::vector<std::string> credentials;
        boost::split(credentials, pieces[0], boost::is_any_of(":"), boost::token_compress_on);
        user = percentDecode(credentials[0]);
        password = credentials.size() >= 2 ? percentDecode(credentials[1]) : std::string();
        hostPart = pieces[1];
    }

    // An IPv6 address is written in brackets, as in URLs, so that its colons are not taken for the
    // port's.
    std::string portText;
    if (!hostPart.empty() && hostPart[0] == '[') {
        const size_t close = hostPart.find(']');
        if (close == std::string::npos) return false;
        host = hostPart.substr(1, close - 1);
        portText = hostPart.substr(close + 1);
        if (!portText.empty() && portText[0] != ':') return false;
    } else {
        const size_t colon = hostPart.find(':');
        host = hostPart.substr(0, colon);
        if (colon != std::string::npos) portText = hostPart.substr(colon);
    }
    port = DefaultPort;
    if (!portText.empty() && !readPort(portText.c_str() + 1, port)) return false;
    return !host.empty();
}

}  // namespace VARN
}  // namespace Orvik
