// Fuzz target for the text forms of Time: any instant through toString with any format, any text through
// fromString with any format, and the journal's form read back to the instant that wrote it.
#include <cstring>

#include "client/datetime.h"
#include "fuzz/support/fuzzinput.h"

using namespace Orvik::VARN;

namespace {

// Instants whose year has four digits or fewer, the range in which "%F" reads back what it writes.
constexpr long FirstFourDigitSecond = -62135596800;  // 0001-01-01T00:00:00Z
constexpr long LastFourDigitSecond = 253402300799;   // 9999-12-31T23:59:59Z

void checkJournalForm(const Time &t) {
    if (t.seconds() < FirstFourDigitSecond || t.seconds() > LastFourDigitSecond) return;
    Time back;
    FUZZ_CHECK(back.fromString(t.iso(), "%FT%T.%fZ"));
    FUZZ_CHECK(back == t);
}

void checkParse(const Time &before, const std::string &text, const std::string &format) {
    Time t = before;
    const bool parsed = t.fromString(text.c_str(), format.c_str());
    const char *marker = std::strstr(format.c_str(), "%f");
    if (marker && marker != format.c_str() && !std::strchr(text.c_str(), marker[-1])) {
        // Without the separator in front of the fraction nothing is parsed and nothing changes.
        FUZZ_CHECK(!parsed);
        FUZZ_CHECK(t == before);
    } else if (!parsed) {
        FUZZ_CHECK(!t.valid());
    }
    if (parsed) checkJournalForm(t);
    FUZZ_CHECK(Time::FromString(text.c_str(), format.c_str()) == (parsed ? t : Time()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Fuzzing::FuzzInput input(data, size);
    const Time t = input.takeTime();
    const std::string format = input.line();
    const std::string text = input.rest();

    FUZZ_CHECK(t.microseconds() > -1000000 && t.microseconds() < 1000000);
    FUZZ_CHECK(t.toString(format.c_str()).size() <= 62);
    checkJournalForm(t);
    checkParse(t, text, format);
    return 0;
}
