#include "platform/text.hpp"

namespace tesmir::platform {

// char8_t text is UTF-8 to std::filesystem on every system.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tesmir::platform
