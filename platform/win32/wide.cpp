/*
 * Converts between UTF-8 and UTF-16 with the Windows conversion functions, each in two passes: one
 * to size the output, one to fill it.
 */
#include "platform/win32/wide.hpp"

#include <windows.h>

namespace tesmir::platform {

std::wstring to_wide(std::string_view text) {
    // Empty input returns early, before any sizing call.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

namespace {

std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    int n = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    // A zero size means the conversion failed, for instance on a lone surrogate under the strict
    // flag.
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

std::optional<std::string> from_wide_strict(std::wstring_view text) { return convert(text, WC_ERR_INVALID_CHARS); }

// Without the strict flag, a failure still yields an empty string instead of nothing.
std::string from_wide(std::wstring_view text) { return convert(text, 0).value_or(std::string()); }

}  // namespace tesmir::platform
