/*
 * Reads the command line into Options and tells the caller to run, exit or fail. Boost writes
 * plain values straight into the caller's Options, while texts that need more work (streams, begin
 * time) go to locals first and are parsed afterwards. Once parsing is done, the values are checked
 * one after another; the first problem is printed to standard error and ends the work, which
 * leaves Options partly filled.
 */
#include "tools/varn_sim/options.h"

#include <boost/program_options.hpp>
#include <cstdio>
#include <iostream>

#include "tools/varn_sim/request.h"

namespace po = boost::program_options;

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS[Z]", UTC.
bool parseBegin(const std::string &text, int64_t &us) {
    int y, mo, d, h, mi, s;
    char separator, tail = 0;
    // %c takes exactly one character, a blank included, so the separator can be checked
    // afterwards. The count tells the endings apart: 7 when the text stops after the seconds, 8
    // when something follows, which must be Z. "2024-05-01T12:00:00+" gives 8 with '+' in tail and
    // is refused.
    int fields =
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &separator, &h, &mi, &s, &tail);
    if (fields < 7 || (separator != ' ' && separator != 'T') || (fields == 8 && tail != 'Z')) return false;
    us = utcMicroseconds(y, mo, d, h, mi, s);
    return true;
}

// Synthetic streams XX.S0000..HHZ, XX.S0001..HHZ, ... at 100 Hz in `format`; false (with the reason in
// `error`) for a count out of range or a format that a --stream would not take.
bool addNumberedStreams(int count, const std::string &format, std::vector<StreamDefinition> &streams,
                        std::string &error) {
    // 10000 streams are the most that four digits can number, S0000 to S9999.
    if (count < 0 || count > 10000) {
        error = "--streams must be 0 to 10000";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        char id[16];
        // The 13 characters of the ID and the terminating zero fit in the 16 bytes.
        std::snprintf(id, sizeof(id), "XX.S%04d..HHZ", i);
        StreamDefinition definition;
        // Building the text of a --stream keeps one parser for both options; i = 7 gives
        // XX.S0007..HHZ:100:MSEED/STEIM2/512 with the default format. With a count of 0 the format
        // is not looked at.
        if (!parseStreamDefinition(std::string(id) + ":100:" + format, definition, error)) {
            error = "invalid --streams-format " + format + ": " + error;
            return false;
        }
        streams.push_back(definition);
    }
    return true;
}

}  // namespace

// The connection number, cutAfter, afterPackets and answer do not count here; a new flag for a
// packet fault has to be added to this list.
bool Faults::anyPacketFault() const {
    return unknownID || emptyLine || longLine || fatalResponse || negativeSize || hugeSize || shortPacket;
}

ParseResult parseOptions(int argc, char **argv, Options &options) {
    std::vector<std::string> streamTexts;
    std::string beginText;
    int numbered = 0;
    // The help text of --streams-format names this default too, so both change together.
    std::string numberedFormat = "MSEED/STEIM2/512";
    Faults &f = options.faults;

    // clang-format off
    po::options_description general("General");
    // An option bound with po::value and no default leaves its variable untouched when absent, so
    // the defaults named in the help texts must agree with the initial values in Options.
    // bool_switch differs: it writes false when the switch is absent.
    general.add_options()
        ("help,h", "print this help and exit")
        ("address", po::value(&options.address)->value_name("ADDR"),
         "loopback address to listen on: 127.0.0.1 (default), another of 127.0.0.0/8, or ::1")
        ("port", po::value(&options.port)->value_name("N"),
         "port to listen on; 0 picks a free one (default 18002). The port is always the first line of "
         "standard output")
        ("cert", po::value(&options.certFile)->value_name("FILE"), "PEM certificate chain: serve TLS (needs --key)")
        ("key", po::value(&options.keyFile)->value_name("FILE"), "PEM private key of --cert")
        ("user", po::value(&options.user)->value_name("NAME"), "require AUTH with this user (needs --password)")
        ("password", po::value(&options.password)->value_name("TEXT"), "the password that --user must give")
        ("request-log", po::value(&options.requestLog)->value_name("FILE"),
         "write every request line received to FILE, prefixed with the connection number")
        ("verbose,v", po::bool_switch(&options.verbose), "log every connection's details");

    po::options_description data("Data");
    // Each --stream adds one text to streamTexts, in command-line order, which becomes the order
    // of the catalog.
    data.add_options()
        ("stream", po::value(&streamTexts)->composing()->value_name("STREAM"),
         "serve a generated stream ID:RATE:FORMAT[:UOM], e.g. XX.STA1..HHZ:100:MSEED/STEIM2/512 (encodings "
         "STEIM2, STEIM1, INT16, INT32, FLOAT32, FLOAT64), XX.STA1..HHZ:20:RAW/INT32/50 (RAW sample type "
         "DOUBLE, FLOAT, INT64, INT32, INT16 or INT8, samples per packet) or any other format name, which is "
         "announced as given and sent as RAW INT32 packets; repeatable")
        ("streams", po::value(&numbered)->value_name("M"),
         "also serve M streams XX.S0000..HHZ ... at 100 Hz in the format of --streams-format")
        ("streams-format", po::value(&numberedFormat)->value_name("FORMAT"),
         "the FORMAT of a --stream for the streams of --streams (default MSEED/STEIM2/512), e.g. RAW/INT32/100")
        ("replay", po::value(&options.replayFile)->value_name("FILE"),
         "serve the miniSEED records of FILE, one stream per stream ID")
        ("begin", po::value(&beginText)->value_name("TIME"),
         "where generated data starts for a request without a start time (\"YYYY-MM-DD HH:MM:SS\", UTC; "
         "default: when the request arrives; with --flood and --records: at start-up)")
        ("records", po::value(&options.records)->value_name("N"), "end every stream after N records")
        ("flood", po::bool_switch(&options.flood),
         "send as fast as the client reads; with --records the generated records are encoded once at start-up")
        ("big-endian", po::bool_switch(&options.bigEndian), "pack generated miniSEED records big-endian")
        ("pace", po::value(&options.paceMs)->value_name("MS"),
         "wait MS milliseconds after each data packet, so that a client can be stopped mid-stream");

    po::options_description faults("Faults (each on connection --fault-connection, or on every one)");
    faults.add_options()
        ("fault-connection", po::value(&f.connection)->value_name("K"),
         "apply the faults to connection K only (counted from 1)")
        ("cut-after", po::value(&f.cutAfter)->value_name("N"), "close the connection after N bytes sent")
        ("fault-after", po::value(&f.afterPackets)->value_name("P"),
         "send the packet faults below after P data packets")
        ("answer", po::value(&f.answer)->value_name("LINE"),
         "answer the request block with this line, e.g. \"ERROR: busy\"")
        ("unknown-id", po::bool_switch(&f.unknownID), "send a data packet for a request ID no stream has")
        ("empty-line", po::bool_switch(&f.emptyLine), "send an empty response line")
        ("long-line", po::bool_switch(&f.longLine), "send a response line of 250 characters")
        ("fatal-response", po::bool_switch(&f.fatalResponse), "send the response \"STATUS FAILED\"")
        ("negative-size", po::bool_switch(&f.negativeSize), "send a data packet header with size -1")
        ("huge-size", po::bool_switch(&f.hugeSize),
         "send a data packet header with size 2147483647, a record, then close")
        ("short-packet", po::bool_switch(&f.shortPacket), "send half a record after a full-size header, then close");
    // clang-format on

    po::options_description all(
        "varn_sim: a VARN data server for tests and demos\nUsage: varn_sim [options]");
    all.add(general).add(data).add(faults);
    po::variables_map vm;
    try {
        // store converts the values and notify then writes them to the bound variables. An unknown
        // option or a word given for --port throws in the first step, before anything has reached
        // Options.
        po::store(po::parse_command_line(argc, argv, all), vm);
        po::notify(vm);
    } catch (const po::error &e) {
        std::cerr << "varn_sim: " << e.what() << "\n";
        return ParseResult::Fail;
    }
    // Checked before the rules below, so that --help alone does not fail for want of a stream.
    if (vm.count("help")) {
        std::cerr << all << "\n";
        return ParseResult::Exit;
    }
    auto fail = [](const std::string &message) {
        std::cerr << "varn_sim: " << message << "\n";
        return ParseResult::Fail;
    };
    // These definitions go in before the numbered ones. An ID given both ways passes here and is
    // refused later by buildCatalog.
    for (const std::string &text : streamTexts) {
        StreamDefinition definition;
        std::string error;
        if (!parseStreamDefinition(text, definition, error))
            return fail("invalid --stream " + text + ": " + error);
        options.streams.push_back(definition);
    }
    std::string numberedError;
    if (!addNumberedStreams(numbered, numberedFormat, options.streams, numberedError))
        return fail(numberedError);
    // --streams 0 alone ends here too, as it adds no stream.
    if (options.streams.empty() && options.replayFile.empty())
        return fail("nothing to serve: give --stream, --streams or --replay");
    if (!beginText.empty() && !parseBegin(beginText, options.begin))
        return fail("invalid --begin " + beginText);
    // Unequal means that just one of the two was given. serve turns TLS on by certFile alone and
    // relies on this check for the key.
    if (options.certFile.empty() != options.keyFile.empty()) return fail("--cert and --key go together");
    if (options.user.empty() != options.password.empty()) return fail("--user and --password go together");
    // 0 is allowed and keeps buildCatalog from encoding in advance, even with --flood.
    if (options.records < 0) return fail("--records must not be negative");
    if (options.paceMs < 0) return fail("--pace must not be negative");
    if (f.connection < 0) return fail("--fault-connection must not be negative");
    return ParseResult::Run;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
