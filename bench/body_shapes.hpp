// Subscription bodies of every shape at any size: the four real ones and the
// hostile ones, those that cost the most memory or work for each byte. The
// heap benchmark and the memory test both read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpora.hpp"

namespace tesmir::bench {

struct BodyShape {
    const char* name;
    bool yields_profiles;
    std::string (*make)(std::size_t size);
};

namespace shape_detail {

// `head`, then `unit` as often as it fits in `size`, then `tail`.
inline std::string repeated(std::size_t size, std::string_view head, std::string_view unit, std::string_view tail) {
    std::string body(head);
    body.reserve(size + tail.size());
    while (body.size() + unit.size() + tail.size() <= size) body += unit;
    body += tail;
    return body;
}

// A document that gives a profile, opened so that members can follow.
inline constexpr std::string_view kProfileHead =
    R"({"outbounds":[{"protocol":"vless","settings":{"address":"a","port":1,"id":"u"}}],)";

// A real Clash entry, repeated.
inline std::string clash_entries(std::size_t size) {
    const std::string document = clash_document(1000);
    const std::size_t from = document.find("proxies:\n") + 9;
    return repeated(size, "proxies:\n", std::string_view(document).substr(from, document.find("proxy-groups:") - from), "");
}

// Members with keys all different, so that writing the document sorted must
// sort them: in falling order, or shuffled (a fixed shuffle, the same each
// run), which sends every look at a key to another place of the text.
inline std::string profile_document_of_members(std::size_t size, bool shuffled) {
    std::vector<std::size_t> order((size - kProfileHead.size()) / 15);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = order.size() - i;
    if (shuffled) {
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (std::size_t i = order.size(); i > 1; --i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            std::swap(order[i - 1], order[(state >> 33) % i]);
        }
    }
    std::string body(kProfileHead);
    body.reserve(size + 16);
    for (const std::size_t i : order) {
        body += "\"k";
        body += std::to_string(100000000 + i);
        body += "\":0,";
    }
    body += "\"a\":0}";
    return body;
}

}  // namespace shape_detail

inline const std::vector<BodyShape>& body_shapes() {
    using shape_detail::repeated;
    static const std::vector<BodyShape> shapes = {
        // The real ones.
        {"plain", true, [](std::size_t n) { return repeated(n, "", plain_list(1000), ""); }},
        {"base64", true, [](std::size_t n) { return base64_wrapped(plain_list(n / 166 * 3 / 4)); }},
        {"clash", true, shape_detail::clash_entries},
        {"xray", true, [](std::size_t n) { return xray_array(n / 1100); }},
        // Arrays of many small documents.
        {"empty_objects", false, [](std::size_t n) { return repeated(n, "[", "{},", "{}]"); }},
        {"empty_arrays", false, [](std::size_t n) { return repeated(n, "[", "[],", "[]]"); }},
        {"numbers", false, [](std::size_t n) { return repeated(n, "[", "1,", "1]"); }},
        {"strings", false, [](std::size_t n) { return repeated(n, "[", "\"vless://id@h:1\",", "\"\"]"); }},
        {"nested_arrays", false, [](std::size_t n) { return repeated(n, "[", "[[[[[[[[[[1]]]]]]]]]],", "1]"); }},
        // One huge document.
        {"document_of_numbers", false, [](std::size_t n) { return repeated(n, "[{\"x\":[", "1,", "1]}]"); }},
        {"document_of_empty_objects", false, [](std::size_t n) { return repeated(n, "[{\"x\":[", "{},", "{}]}]"); }},
        {"document_of_strings", false, [](std::size_t n) { return repeated(n, "[{\"x\":[", "\"a\",", "\"a\"]}]"); }},
        {"document_of_escaped_strings", false,
         [](std::size_t n) { return repeated(n, "[{\"x\":[", "\"\\n\",", "\"\"]}]"); }},
        {"nested_document", false,
         [](std::size_t n) { return repeated(n, "[{\"x\":[", "[[[[[[[[[[1]]]]]]]]]],", "1]}]"); }},
        {"many_members", false, [](std::size_t n) { return repeated(n, "{", "\"k\":0,", "\"k\":0}"); }},
        {"profile_document_of_numbers", true,
         [](std::size_t n) { return repeated(n, std::string(shape_detail::kProfileHead) + "\"x\":[", "1,", "1]}"); }},
        {"profile_document_of_strings", true,
         [](std::size_t n) { return repeated(n, std::string(shape_detail::kProfileHead) + "\"x\":[", "\"a\",", "\"a\"]}"); }},
        {"profile_document_of_members", true,
         [](std::size_t n) { return shape_detail::profile_document_of_members(n, false); }},
        {"profile_document_of_shuffled_members", true,
         [](std::size_t n) { return shape_detail::profile_document_of_members(n, true); }},
        // Nesting past the limit, and text that is no JSON at all.
        {"deep_arrays", false, [](std::size_t n) { return repeated(n, "", "[", ""); }},
        {"deep_objects", false, [](std::size_t n) { return repeated(n, "", "{\"a\":", ""); }},
        {"one_line", false, [](std::size_t n) { return repeated(n, "", "x", ""); }},
        // Clash sections that go on and on.
        {"long_clash_entry", true,
         [](std::size_t n) {
             return repeated(n, "proxies:\n- name: x\n  type: hy2\n  server: s\n  port: 1\n  password: p\n",
                             "  some-key: value\n", "");
         }},
        {"clash_items", false, [](std::size_t n) { return repeated(n, "proxies:\n", "- \n", ""); }},
        // Lines that are links, or look like them.
        {"link_like_lines", false, [](std::size_t n) { return repeated(n, "", "vless://@\n", ""); }},
        {"minimal_links", true, [](std::size_t n) { return repeated(n, "", "hy2://@a\n", ""); }},
    };
    return shapes;
}

}  // namespace tesmir::bench
