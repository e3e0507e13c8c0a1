// The import of bodies of every shape (bench/body_shapes.hpp) at 16 MB and
// 64 MiB: the peak heap of parse_sub and import_subscription as the commands
// run (arguments read, profiles found, answer written) and of
// parse_subscription, each over the body's size; and the time parse_sub takes
// for each byte beside that of a plain list of share links of the same size,
// taken in the same run (the quickest of three rounds of each), beside it the
// time that merely writing an answer of that size into fresh memory takes
// (the floor for a shape whose answer is many times its body), and for a
// shape that gives many profiles its time for each beside a plain link's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <string>

#include "bench/body_shapes.hpp"
#include "bench/counting_heap.hpp"
#include "core/json.hpp"
#include "core/subscription.hpp"
#include "src/commands/commands.hpp"

namespace {

using namespace tesmir;

struct Run {
    std::size_t peak = 0;
    double seconds = 0;
    std::size_t answer = 0;
};

// One call, with the heap it took beyond what was there before and its time.
template <class Work>
Run measure(Work&& work) {
    const std::size_t base = bench::heap_live();
    bench::reset_heap_peak();
    const auto start = std::chrono::steady_clock::now();
    Run run;
    run.answer = work();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak = bench::heap_peak() - base;
    return run;
}

core::Json arguments(const std::string& body, bool with_userinfo) {
    core::Json args = core::Json::object();
    args["body"] = body;
    if (with_userinfo) args["userinfo"] = nullptr;
    return args;
}

std::size_t invoke(const char* command, const core::Json& args) {
    app::CommandContext context;
    const auto result = app::invoke_handler(context, command, args);
    return result ? result->size() : 0;
}

// The plain list's parse_sub arguments for each size and the profiles it
// gives, made once.
struct Plain {
    core::Json args;
    std::size_t profiles = 0;
};

const Plain& plain_list(std::size_t size) {
    static std::map<std::size_t, Plain> made;
    auto it = made.find(size);
    if (it == made.end()) {
        const std::string body = bench::body_shapes().front().make(size);
        it = made.emplace(size, Plain{arguments(body, true), core::parse_subscription(body).size()}).first;
    }
    return it->second;
}

void BM_Import(benchmark::State& state) {
    const bench::BodyShape& shape = bench::body_shapes()[static_cast<std::size_t>(state.range(0))];
    const auto size = static_cast<std::size_t>(state.range(1));
    state.SetLabel(shape.name);
    const Plain& plain_body = plain_list(size);
    const core::Json& plain = plain_body.args;
    const std::string body = shape.make(size);
    const auto bytes = static_cast<double>(body.size());
    const core::Json sub_args = arguments(body, true);
    const core::Json import_args = arguments(body, false);
    for (auto _ : state) {
        const Run sub = measure([&] { return invoke("parse_sub", sub_args); });
        const Run import = measure([&] { return invoke("import_subscription", import_args); });
        std::size_t profiles = 0;
        const Run reading = measure([&] {
            const auto found = core::parse_subscription(body);
            profiles = found.size();
            return profiles;
        });
        double best = sub.seconds;
        double best_plain = std::numeric_limits<double>::max();
        double best_floor = std::numeric_limits<double>::max();
        const double plain_bytes = static_cast<double>(plain["body"].get_ref<const std::string&>().size());
        for (int round = 0; round < 3; ++round) {
            best_plain = std::min(best_plain, measure([&] { return invoke("parse_sub", plain); }).seconds);
            if (round != 0) best = std::min(best, measure([&] { return invoke("parse_sub", sub_args); }).seconds);
            // The answer's bytes alone: a fresh block of its size, written once.
            best_floor = std::min(best_floor, measure([&] {
                                                  std::string block(sub.answer, 'x');
                                                  benchmark::DoNotOptimize(block.data());
                                                  return block.size();
                                              }).seconds);
        }
        state.counters["body_MB"] = bytes / 1e6;
        state.counters["profiles"] = static_cast<double>(profiles);
        state.counters["answer_x"] = static_cast<double>(sub.answer) / bytes;
        state.counters["heap_parse_sub_x"] = static_cast<double>(sub.peak) / bytes;
        state.counters["heap_import_x"] = static_cast<double>(import.peak) / bytes;
        state.counters["heap_parse_subscription_x"] = static_cast<double>(reading.peak) / bytes;
        state.counters["ns_per_B"] = best / bytes * 1e9;
        state.counters["plain_ns_per_B"] = best_plain / plain_bytes * 1e9;
        state.counters["x_plain"] = (best / bytes) / (best_plain / plain_bytes);
        state.counters["answer_bytes_x_plain"] = (best_floor / bytes) / (best_plain / plain_bytes);
        // For a shape that gives many profiles, its time for each beside a plain link's.
        if (profiles >= 1000) {
            state.counters["x_plain_per_profile"] = (best / static_cast<double>(profiles)) /
                                                    (best_plain / static_cast<double>(plain_body.profiles));
        }
    }
}

void shapes_and_sizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t size : {std::int64_t{16'000'000}, std::int64_t{64} << 20}) {
        for (std::size_t i = 0; i < bench::body_shapes().size(); ++i) b->Args({static_cast<std::int64_t>(i), size});
    }
}
BENCHMARK(BM_Import)->Apply(shapes_and_sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
