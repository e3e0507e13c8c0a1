// parse_sub through the dispatcher exactly as tesmir-invoke runs it (the
// request line read, parsed, the command run, the answer written out), with
// the peak heap it takes for each profile and for each byte of the body.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "bench/corpora.hpp"
#include "core/json.hpp"
#include "tools/invoke_session.hpp"

// Heap accounting: every allocation of the program goes through here.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc_or_null(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    const std::size_t now = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void* counted_alloc(std::size_t size) {
    void* p = counted_alloc_or_null(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc_or_null(size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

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
        std::istringstream in(input);
        const std::size_t base = g_live.load();
        g_peak.store(base);
        // As tesmir-invoke: the line read with getline, handled, answered.
        std::string line;
        std::getline(in, line);
        const std::size_t line_size = line.size();
        auto result = tools::handle_request_line(context, line);
        answered = 0;
        tools::write_answer(result, [&](std::string_view piece) { answered += piece.size(); });
        result = {};
        per_profile = static_cast<double>(g_peak.load() - base) / 100000.0;
        per_body_byte = static_cast<double>(g_peak.load() - base) / static_cast<double>(line_size);
    }
    state.counters["peak_heap_per_profile_B"] = per_profile;
    state.counters["peak_over_request"] = per_body_byte;
    state.counters["answer_per_profile_B"] = static_cast<double>(answered) / 100000.0;
    state.counters["request_per_profile_B"] = static_cast<double>(input.size()) / 100000.0;
}
BENCHMARK(BM_ParseSubHeapPerProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
