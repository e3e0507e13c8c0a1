// parse_sub through the dispatcher exactly as tesmir-invoke runs it (the
// request line read, parsed, the command run, the answer written out), with
// the peak heap it takes for each profile and for each byte of the body.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench/corpora.hpp"
#include "bench/counting_heap.hpp"
#include "core/json.hpp"
#include "tools/invoke_session.hpp"

namespace {

using namespace tesmir;

// The request line the page's download turns into: the body of 100,000 links.
std::string request_line() {
    std::string body;
    for (const auto& link : bench::link_mix(100000)) body += link + "\n";
    std::string line = R"({"cmd":"parse_sub","args":{"body":)";
    core::append_json_string(line, body);
    line += R"(,"userinfo":"upload=1; download=2; total=10","format":"auto"}})";
    return line;
}

void BM_ParseSubHeapPerProfile(benchmark::State& state) {
    const std::string input = request_line() + "\n";
    app::CommandContext context;
    std::size_t answered = 0;
    double per_profile = 0;
    double per_body_byte = 0;
    for (auto _ : state) {
        std::size_t taken = 0;
        tools::RequestLines lines([&](char* buffer, std::size_t size) {
            const std::size_t n = std::min(size, input.size() - taken);
            std::memcpy(buffer, input.data() + taken, n);
            taken += n;
            return n;
        });
        const std::size_t base = bench::heap_live();
        bench::reset_heap_peak();
        // As tesmir-invoke: the line read in blocks, handled, answered.
        std::string line;
        if (!lines.next(line)) state.SkipWithError("no request line");
        const std::size_t line_size = line.size();
        auto result = tools::handle_request_line(context, line);
        answered = 0;
        tools::write_answer(result, [&](std::string_view piece) { answered += piece.size(); });
        result = {};
        per_profile = static_cast<double>(bench::heap_peak() - base) / 100000.0;
        per_body_byte = static_cast<double>(bench::heap_peak() - base) / static_cast<double>(line_size);
    }
    state.counters["peak_heap_per_profile_B"] = per_profile;
    state.counters["peak_over_request"] = per_body_byte;
    state.counters["answer_per_profile_B"] = static_cast<double>(answered) / 100000.0;
    state.counters["request_per_profile_B"] = static_cast<double>(input.size()) / 100000.0;
}
BENCHMARK(BM_ParseSubHeapPerProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
