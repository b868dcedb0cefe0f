/*
 * Turns the text of one stream description into a StreamDefinition. The text is cut at colons
 * first, then the ID at dots and the rate and format at slashes, so a unit such as M/S survives
 * whole. Checks run from left to right and stop at the first failure, which leaves the fields
 * already parsed in the definition. Parts left out keep the values the definition came with.
 */
#include "tools/varn_sim/streamdefinition.h"

#include <boost/algorithm/string.hpp>
#include <cstdlib>
#include <vector>

#include "client/sampletypes.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

struct EncodingName {
    const char *name;
    int code;
};

// The encodings libmseed packs from integer or float samples.
const EncodingName encodings[] = {
    {"STEIM2", 11}, {"STEIM1", 10}, {"INT16", 1}, {"INT32", 3}, {"FLOAT32", 4}, {"FLOAT64", 5},
};

// A positive decimal number of at most 9 digits and nothing else.
bool parsePositive(const std::string &text, int &value) {
    // Nine digits at most (999999999) fit an int, so atoi cannot overflow. Signs and spaces are
    // refused as non-digits, and zero is refused by the return below.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return value > 0;
}

// Reads "100" as 100/1 and "1/10" as numerator 1, denominator 10. Splitting an empty text still
// yields one empty part, so parts[0] exists and parsePositive refuses it.
bool parseRate(const std::string &text, Rate &rate) {
    std::vector<std::string> parts;
    boost::split(parts, text, boost::is_any_of("/"));
    if (parts.size() > 2 || !parsePositive(parts[0], rate.numerator)) return false;
    rate.denominator = 1;
    return parts.size() == 1 || parsePositive(parts[1], rate.denominator);
}

bool parseMiniSEED(const std::vector<std::string> &parts, StreamDefinition &definition, std::string &error) {
    definition.layout = Layout::MiniSEED;
    definition.format = "MSEED";
    if (parts.size() > 3) {
        error = "too many parts in MSEED format";
        return false;
    }
    // "MSEED" alone keeps the encoding and record length already in the definition; "MSEED/STEIM1"
    // changes only the encoding.
    if (parts.size() > 1) {
        const EncodingName *found = nullptr;
        for (const EncodingName &e : encodings)
            if (boost::iequals(parts[1], e.name)) found = &e;
        if (!found) {
            error = "unknown miniSEED encoding '" + parts[1] + "'";
            return false;
        }
        definition.encoding = found->code;
    }
    if (parts.size() > 2) {
        // A power of two shares no bit with the number below it: 512 & 511 is 0, but 768 & 767 is
        // 512, so 768 is refused.
        int length = 0;
        // libmseed packs records of 2^8 to 2^20 bytes; the client reads those of 128 bytes and more.
        if (!parsePositive(parts[2], length) || length < 256 || length > 65536 || (length & (length - 1))) {
            error = "record length must be a power of two from 256 to 65536";
            return false;
        }
        definition.recordLength = length;
    }
    return true;
}

// RAW with a known sample type; every other format is opaque to the client.
void parseRaw(const std::vector<std::string> &parts, const std::string &format,
              StreamDefinition &definition) {
    // The opaque layout is set first, so each early return below leaves a complete definition that
    // announces the format as given.
    definition.layout = Layout::Opaque;
    definition.format = format;
    definition.sampleType = INT32;
    if (parts.size() < 2 || parts.size() > 3 || !boost::iequals(parts[0], "RAW")) return;
    // RAW/INT32 gets 100 samples per packet. An unusable count, as in RAW/INT32/0, is no error
    // here: the whole format stays opaque.
    int samples = 100;
    if (parts.size() == 3 && !parsePositive(parts[2], samples)) return;
    for (const SampleType &t : SampleTypes) {
        if (boost::iequals(parts[1], t.name)) {
            definition.layout = Layout::Raw;
            definition.sampleType = t.type;
            definition.samplesPerPacket = samples;
            // The announced format takes the table's spelling and drops the count: "raw/int32/50"
            // becomes "RAW/INT32".
            definition.format = std::string("RAW/") + t.name;
        }
    }
}

}  // namespace

bool splitMiniSEEDCodes(const std::string &streamID, StreamDefinition &definition) {
    std::vector<std::string> codes;
    boost::split(codes, streamID, boost::is_any_of("."));
    // Adjacent dots yield an empty code, so "XX.STA1..HHZ" has four codes with an empty location.
    // The definition is written only once all the lengths have passed.
    if (codes.size() != 4 || codes[0].size() > 2 || codes[1].empty() || codes[1].size() > 5 ||
        codes[2].size() > 2 || codes[3].size() > 3)
        return false;
    definition.streamID = streamID;
    definition.net = codes[0];
    definition.sta = codes[1];
    definition.loc = codes[2];
    definition.cha = codes[3];
    return true;
}

bool parseStreamDefinition(const std::string &text, StreamDefinition &definition, std::string &error) {
    std::vector<std::string> fields;
    boost::split(fields, text, boost::is_any_of(":"));
    if (fields.size() < 3 || fields.size() > 4) {
        error = "expected ID:RATE:FORMAT[:UOM]";
        return false;
    }
    if (!splitMiniSEEDCodes(fields[0], definition)) {
        error = "stream ID must be NET.STA.LOC.CHA with codes of at most 2, 5, 2 and 3 characters";
        return false;
    }
    if (!parseRate(fields[1], definition.rate)) {
        error = "rate must be N or N/D with positive integers";
        return false;
    }
    // A fourth field replaces the default unit even when it is empty.
    if (fields.size() == 4) definition.uom = fields[3];
    std::vector<std::string> parts;
    boost::split(parts, fields[2], boost::is_any_of("/"));
    if (boost::iequals(parts[0], "MSEED")) return parseMiniSEED(parts, definition, error);
    if (fields[2].empty()) {
        error = "empty format";
        return false;
    }
    parseRaw(parts, fields[2], definition);
    return true;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
