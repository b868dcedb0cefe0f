// UTC break-down and its inverse by arithmetic against gmtime_r and timegm, side by side, over
// times of one day in 2024 a second apart.
#include <benchmark/benchmark.h>

#include <ctime>

#include "client/civiltime.h"

namespace {

using namespace Orvik::VARN;

constexpr time_t Start = 1704067200;  // 2024-01-01T00:00:00Z

void breakDownGmtime(benchmark::State &state) {
    time_t t = Start;
    std::tm tm{};
    for (auto _ : state) {
        gmtime_r(&t, &tm);
        benchmark::DoNotOptimize(tm);
        // Start is a whole number of days after the epoch, so the remainder is the second of the
        // day: after 23:59:59 t returns to Start.
        t = Start + (t + 1) % 86400;
    }
}
BENCHMARK(breakDownGmtime);

void breakDownCivilTime(benchmark::State &state) {
    time_t t = Start;
    std::tm tm{};
    for (auto _ : state) {
        civilTime(t, tm);
        benchmark::DoNotOptimize(tm);
        t = Start + (t + 1) % 86400;
    }
}
BENCHMARK(breakDownCivilTime);

void secondsTimegm(benchmark::State &state) {
    int second = 0;
    for (auto _ : state) {
        // Made afresh each time because timegm normalises the fields in place.
        std::tm tm{};
        tm.tm_year = 124;
        // The month stays January, so the day runs past its end: second 31 gives January 32, which
        // timegm takes as February 1.
        tm.tm_mday = 1 + second % 365;
        tm.tm_sec = second++ % 86400;
        benchmark::DoNotOptimize(timegm(&tm));
    }
}
BENCHMARK(secondsTimegm);

void secondsCivilSeconds(benchmark::State &state) {
    int second = 0;
    time_t t;
    for (auto _ : state) {
        // The same day and second sequence as in secondsTimegm, so that both conversions get equal
        // input.
        civilSeconds(2024, 1, 1 + second % 365, 0, 0, second % 86400, t);
        ++second;
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(secondsCivilSeconds);

}  // namespace
