// Measuring a piece of work beside its floor: the least any implementation
// must spend on the same input (a line split, memchr, a plain table decode,
// a copy of the finished profiles, nlohmann's parse). The machine is shared,
// so both run alternately in one benchmark and the quietest (fastest) round of
// each is reported, with their ratio: ratios hold where absolute times do not.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

namespace tesmir::bench {

struct Figure {
    double units = 0;        // items or bytes one round handles
    const char* per_second;  // the counter's name, e.g. "M_links_per_s"
    double scale = 1e6;      // units shown per second divided by this
};

template <class Work>
double time_once(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each benchmark iteration runs `work` and then each floor once. Reported:
// the work's best rate, each floor's best rate and the work's time over the
// floor's ("x_<floor>": how many floors the work costs).
template <class Work, class... Floors>
void against_floors(benchmark::State& state, const Figure& figure, Work&& work, const Floors&... floors) {
    double best = std::numeric_limits<double>::max();
    double best_floor[sizeof...(Floors) == 0 ? 1 : sizeof...(Floors)];
    std::fill(std::begin(best_floor), std::end(best_floor), std::numeric_limits<double>::max());
    for (auto _ : state) {
        const double t = time_once(work);
        state.SetIterationTime(t);
        best = std::min(best, t);
        std::size_t i = 0;
        ((best_floor[i] = std::min(best_floor[i], time_once(floors.second)), ++i), ...);
    }
    state.counters[figure.per_second] = figure.units / best / figure.scale;
    std::size_t i = 0;
    (((state.counters[std::string(floors.first) + "_per_s"] = figure.units / best_floor[i] / figure.scale),
      (state.counters["x_" + std::string(floors.first)] = best / best_floor[i]), ++i),
     ...);
}

}  // namespace tesmir::bench
