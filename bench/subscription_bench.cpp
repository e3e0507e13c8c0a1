// parse_subscription over the four body shapes at the sizes large providers
// serve, each beside its floors from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/corpora.hpp"
#include "bench/floor.hpp"
#include "core/json.hpp"
#include "core/subscription.hpp"

namespace {

using namespace tesmir;

// ---- Floors -----------------------------------------------------------------

// Splitting the body into lines with memchr, touching each line.
auto line_split(const std::string& body) {
    // The lambda holds body by reference, so the pair is usable only while the caller's body
    // lives, as it does inside run; only non-empty lines are counted, so for a\n\nb the count is
    // 2.
    return std::pair{"line_split", [&body] {
                         std::size_t lines = 0;
                         const char* p = body.data();
                         const char* end = p + body.size();
                         while (p < end) {
                             const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                             const char* stop = feed != nullptr ? static_cast<const char*>(feed) : end;
                             lines += stop != p;
                             p = stop + 1;
                         }
                         benchmark::DoNotOptimize(lines);
                     }};
}

// Copying the finished profiles: what building them costs at the least.
auto copy_profiles(const std::vector<core::Profile>& profiles) {
    // Each call copies the whole vector, every profile with its strings, which is the least work
    // that building them can take.
    return std::pair{"copy_profiles", [&profiles] {
                         std::vector<core::Profile> copy = profiles;
                         benchmark::DoNotOptimize(copy.data());
                     }};
}

// A plain table decode of the Base64 body, skipping its line ends.
auto plain_base64_decode(const std::string& body) {
    return std::pair{"table_base64", [&body] {
                         // Built at compile time: every byte outside the 64-symbol alphabet, '='
                         // and line ends included, maps to 0xFF and is skipped.
                         static constexpr auto kTable = [] {
                             std::array<std::uint8_t, 256> t{};
                             t.fill(0xFF);
                             const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                             for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
                             return t;
                         }();
                         // Sized for whole groups of the body; skipped bytes only lower the symbol
                         // count, so writes stay inside it, and a final partial group of one to
                         // three symbols is dropped.
                         std::string out(body.size() / 4 * 3, '\0');
                         std::size_t o = 0;
                         // acc is never cleared: after four more six-bit shifts the previous group
                         // lies above bit 23, outside the three bytes the casts keep.
                         std::uint32_t acc = 0;
                         int n = 0;
                         for (const char c : body) {
                             const std::uint8_t v = kTable[static_cast<unsigned char>(c)];
                             if (v == 0xFF) continue;
                             acc = (acc << 6) | v;
                             // Four symbols of values 1, 2, 3 and 4 give acc = 270532, written out
                             // as the bytes 4, 32 and 196.
                             if (++n == 4) {
                                 out[o++] = static_cast<char>(acc >> 16);
                                 out[o++] = static_cast<char>(acc >> 8);
                                 out[o++] = static_cast<char>(acc);
                                 n = 0;
                             }
                         }
                         benchmark::DoNotOptimize(out.data());
                     }};
}

auto nlohmann_parse(const std::string& body) {
    // The default parse throws on a malformed body rather than returning.
    return std::pair{"nlohmann_parse", [&body] { benchmark::DoNotOptimize(nlohmann::json::parse(body)); }};
}

// ---- Imports ----------------------------------------------------------------

template <class... Floors>
void run(benchmark::State& state, const std::string& body, std::size_t expected, const Floors&... floors) {
    // Parsed once untimed, to check the profile count and to give copy_profiles its input; a count
    // other than expected skips the benchmark before any timing.
    const auto finished = core::parse_subscription(body);
    if (finished.size() != expected) {
        state.SkipWithError("wrong number of profiles");
        return;
    }
    // The rate counter is per body byte, named MB_per_s; copy_profiles is a floor for every
    // import, and the extra floors follow it.
    bench::against_floors(
        state, {static_cast<double>(body.size()), "MB_per_s"},
        [&] {
            auto profiles = core::parse_subscription(body);
            benchmark::DoNotOptimize(profiles.data());
        },
        copy_profiles(finished), floors...);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    // input_MB reports the body size in decimal megabytes.
    state.counters["input_MB"] = static_cast<double>(body.size()) / 1e6;
}

// Each import gets the floors that fit its body: line_split for the plain and Clash bodies, the
// table decode for the Base64 one, nlohmann's parse for the Xray array; the expected count is the
// generator's argument.
void BM_PlainList50k(benchmark::State& state) {
    const std::string body = bench::plain_list(50000);
    run(state, body, 50000, line_split(body));
}
void BM_Base64List50k(benchmark::State& state) {
    const std::string body = bench::base64_wrapped(bench::plain_list(50000));
    run(state, body, 50000, line_split(body), plain_base64_decode(body));
}
void BM_Clash5k(benchmark::State& state) {
    const std::string body = bench::clash_document(5000);
    run(state, body, 5000, line_split(body));
}
void BM_XrayArray2k(benchmark::State& state) {
    const std::string body = bench::xray_array(2000);
    run(state, body, 2000, nlohmann_parse(body));
}

// UseManualTime reports the times the benchmark code sets for each iteration rather than the
// loop's wall clock; MinTime(1.0) runs each for at least a second of that time.
BENCHMARK(BM_PlainList50k)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Base64List50k)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Clash5k)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_XrayArray2k)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
