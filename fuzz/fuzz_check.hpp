// What every fuzz target shares: a property check that stops the run the way
// a crash does, so libFuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tesmir::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line, std::string_view detail) {
    std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, file, line);
    if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tesmir::fuzz

// FUZZ_CHECK(condition); FUZZ_EXPECT(condition, detail) also shows a text
// (evaluated only when the check fails).
#define FUZZ_CHECK(cond)                                                         \
    do {                                                                         \
        if (!(cond)) ::tesmir::fuzz::property_failed(#cond, __FILE__, __LINE__, {}); \
    } while (0)
#define FUZZ_EXPECT(cond, detail)                                                    \
    do {                                                                             \
        if (!(cond)) ::tesmir::fuzz::property_failed(#cond, __FILE__, __LINE__, (detail)); \
    } while (0)
