/*
 * Maps CoreState to its word and back through one table indexed by the enum's value, so the
 * table's order must follow the enum's numbering.
 */
#include "core/core_state.hpp"

#include <array>
#include <cstddef>

namespace tesmir::core {
namespace {

// The state words, by the state's value.
constexpr std::array<std::string_view, 4> kStateWords = {"disconnected", "connecting", "connected", "error"};

}  // namespace

std::string_view core_state_text(CoreState state) noexcept {
    const auto i = static_cast<std::size_t>(state);
    // A byte outside the four values, such as a cast 7, reads as the last word, "error".
    return i < kStateWords.size() ? kStateWords[i] : kStateWords.back();
}

CoreState core_state_from_text(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kStateWords.size(); ++i) {
        // The index found is the enum's value, because the table follows the enum's order.
        if (text == kStateWords[i]) return static_cast<CoreState>(i);
    }
    return CoreState::Disconnected;
}

}  // namespace tesmir::core
