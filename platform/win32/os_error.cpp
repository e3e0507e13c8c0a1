/*
 * Windows error codes as text: the system's message for a code, stripped of trailing blanks and
 * line breaks, followed by the code in parentheses.
 */
#include "platform/os_error.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "platform/win32/wide.hpp"

namespace tesmir::platform {

std::string system_message(int code) {
    // Room for 1024 characters; FormatMessageW fails on a longer message, and then the fallback
    // text is returned.
    wchar_t buffer[1024];
    // The system's message table in its default language.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    if (n == 0) {
        return fmt::format("OS Error {} (FormatMessageW() returned error {})", code, ::GetLastError());
    }
    std::wstring_view message(buffer, n);
    // System messages end in CR LF, which would otherwise land before the "(os error N)" that
    // text() appends.
    while (!message.empty() && (message.back() == L' ' || message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L'\t')) {
        message.remove_suffix(1);
    }
    return from_wide(message);
}

std::string OsError::text() const { return fmt::format("{} (os error {})", system_message(code), code); }

OsError last_os_error() noexcept { return OsError{static_cast<int>(::GetLastError())}; }

}  // namespace tesmir::platform
