// The engine plan and the writing of its files, as a connect does them, over
// a mix of profiles like a large subscription brings, beside two floors: a
// copy of the finished file texts, and nlohmann's indented dump of the same
// documents already held as trees.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/corpora.hpp"
#include "bench/floor.hpp"
#include "core/plan.hpp"

namespace {

using namespace tesmir;
using namespace tesmir::core;

void BM_PlanAndWriteFiles(benchmark::State& state) {
    const auto profiles = bench::plan_profiles(10000);
    const TunOptions options = default_tun_options();
    std::vector<std::string> texts;
    std::vector<Json> trees;
    for (const auto& profile : profiles) {
        auto plan = build_core_configs(profile, options);
        if (!plan) {
            state.SkipWithError("a plan failed");
            return;
        }
        for (const auto& file : core_config_files(std::move(*plan))) {
            texts.push_back(to_indented_json(file.config));
            trees.push_back(file.config.to_json());
        }
    }
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    bench::against_floors(
        state, {static_cast<double>(profiles.size()), "k_profiles_per_s", 1e3},
        [&] {
            for (const auto& profile : profiles) {
                auto plan = build_core_configs(profile, options);
                for (const auto& file : core_config_files(std::move(*plan))) {
                    benchmark::DoNotOptimize(to_indented_json(file.config));
                }
            }
        },
        std::pair{"copy_texts", [&] {
                      for (const auto& t : texts) {
                          std::string copy = t;
                          benchmark::DoNotOptimize(copy.data());
                      }
                  }},
        std::pair{"nlohmann_dump", [&] {
                      for (const auto& tree : trees) benchmark::DoNotOptimize(tree.dump(2));
                  }});
    state.counters["us_per_profile"] =
        1e6 / (state.counters["k_profiles_per_s"].value * 1e3);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlanAndWriteFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
