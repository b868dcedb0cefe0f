// Reading a fuzzer's byte string as the fields a target needs: fixed-size values from the front, text
// up to a line end, and the rest. Missing bytes read as zero, so every input is usable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/datetime.h"

namespace Orvik {
namespace VARN {
namespace Fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data(data), size(size), position(0) {}

    /// The next sizeof(T) bytes in host order; zero bytes stand in for those past the end.
    template <typename T>
    T take() {
        unsigned char bytes[sizeof(T)] = {};
        const size_t n = std::min(sizeof(T), left());
        if (n) std::memcpy(bytes, data + position, n);
        position += n;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    /// A time as a RAW packet's prefix carries it: 64-bit seconds, then 32-bit microseconds.
    Time takeTime() {
        const int64_t seconds = take<int64_t>();
        return Time(long(seconds), long(take<int32_t>()));
    }

    /// The bytes up to the next line feed, which is consumed and not returned; the rest if none.
    std::string line();
    /// The next `n` bytes, or fewer at the end.
    std::string bytes(size_t n);
    /// Everything not taken yet.
    std::string rest() { return bytes(left()); }

    size_t left() const { return size - position; }
    bool empty() const { return left() == 0; }

private:
    const uint8_t *data;
    size_t size;
    size_t position;
};

/// Ends the run with a report when a property of the unit under test does not hold: libFuzzer keeps
/// the input that broke it.
[[noreturn]] void fail(const char *file, int line, const char *condition);

}  // namespace Fuzzing
}  // namespace VARN
}  // namespace Orvik

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::Orvik::VARN::Fuzzing::fail(__FILE__, __LINE__, #condition))
