// The peak heap of parse_subscription for bodies of every shape, the four real
// ones and those that cost the most memory a byte, against the body's size.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/corpora.hpp"
#include "bench/counting_heap.hpp"
#include "core/subscription.hpp"

namespace {

using namespace tesmir;

// Bodies of every shape at a given size: the four real ones, and those that
// cost the most memory a byte.
std::string shaped_body(int shape, std::size_t size) {
    std::string body;
    const auto fill = [&](std::string_view head, std::string_view unit, std::string_view tail) {
        body = head;
        while (body.size() + unit.size() + tail.size() <= size) body += unit;
        body += tail;
    };
    switch (shape) {
        case 0: fill("", bench::plain_list(1000), ""); break;
        case 1: body = bench::base64_wrapped(bench::plain_list(size / 166 * 3 / 4)); break;
        case 2: {
            const std::string document = bench::clash_document(1000);
            const std::size_t from = document.find("proxies:\n") + 9;
            fill("proxies:\n", std::string_view(document).substr(from, document.find("proxy-groups:") - from), "");
            break;
        }
        case 3: body = bench::xray_array(size / 1000); break;
        case 4: fill("[", "{},", "{}]"); break;                                  // empty objects
        case 5: fill("[", "[", ""); break;                                        // deep nesting
        case 6: fill("", "{\"a\":", ""); break;                                   // deep objects
        case 7: fill("proxies:\n- name: x\n", "  key-of-some-length: value\n", ""); break;  // one long Clash entry
        case 8: fill("proxies:\n", "- \n", ""); break;                            // empty items
        case 9: fill("[", "1,", "1]"); break;                                     // numbers
        case 10: fill("[", "\"vless://id@h:1\",", "\"\"]"); break;                // strings
        case 12: fill("", "vless://@\n", ""); break;                                // lines that look like links
        case 13: fill("", "hy2://@a\n", ""); break;                                 // minimal links
        case 14: fill("[{\"x\":[", "1,", "1]}]"); break;                           // one document of numbers
        case 15: fill("[{\"x\":[", "{},", "{}]}]"); break;                         // one document of empty objects
        case 16: fill("{\"outbounds\":[{\"protocol\":\"vless\",\"settings\":{\"address\":\"a\",\"port\":1,\"id\":\"u\"}}],\"x\":[", "\"a\",", "\"a\"]}"); break;  // a profile's document of strings
        case 17: fill("{", "\"k\":0,", "\"k\":0}"); break;                           // one object of many members
        default: fill("", "x", ""); break;                                        // one long line (11)
    }
    return body;
}

constexpr const char* kShapeNames[] = {"plain", "base64", "clash", "xray", "empty_objects", "deep_arrays",
                                       "deep_objects", "long_clash_entry", "clash_items", "numbers", "strings",
                                       "one_line", "link_like_lines", "minimal_links", "document_of_numbers",
                                       "document_of_empty_objects", "profile_document_of_strings", "many_members"};

void BM_PeakHeap(benchmark::State& state) {
    const std::string body = shaped_body(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    state.SetLabel(kShapeNames[state.range(0)]);
    double ratio = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        const std::size_t base = bench::heap_live();
        bench::reset_heap_peak();
        auto profiles = core::parse_subscription(body);
        count = profiles.size();
        benchmark::DoNotOptimize(profiles.data());
        ratio = static_cast<double>(bench::heap_peak() - base) / static_cast<double>(body.size());
    }
    state.counters["peak_over_body"] = ratio;
    state.counters["profiles"] = static_cast<double>(count);
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_PeakHeap)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 17, 1), {64 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
