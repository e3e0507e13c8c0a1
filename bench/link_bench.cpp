// parse_link over a realistic mix of share links, as a large subscription
// brings them, beside two floors: copying the finished profiles (what building
// them costs at the least) and memchr over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/corpora.hpp"
#include "bench/floor.hpp"
#include "core/link.hpp"

namespace {

using namespace tesmir;

void BM_ParseLink(benchmark::State& state) {
    const auto links = bench::link_mix(100000);
    std::vector<core::Profile> finished;
    finished.reserve(links.size());
    for (const auto& l : links) {
        auto p = core::parse_link(l);
        if (!p) {
            state.SkipWithError("a link was refused");
            return;
        }
        finished.push_back(std::move(*p));
    }
    bench::against_floors(
        state, {static_cast<double>(links.size()), "M_links_per_s"},
        [&] {
            for (const auto& l : links) {
                auto p = core::parse_link(l);
                benchmark::DoNotOptimize(p);
            }
        },
        std::pair{"copy_profiles", [&] {
                      for (const auto& p : finished) {
                          core::Profile copy = p;
                          benchmark::DoNotOptimize(copy);
                      }
                  }},
        std::pair{"memchr", [&] {
                      for (const auto& l : links) benchmark::DoNotOptimize(std::memchr(l.data(), '\x01', l.size()));
                  }});
    std::size_t bytes = 0;
    for (const auto& l : links) bytes += l.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseLink)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
