#include "platform/environment.hpp"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/wide.hpp"

namespace tesmir::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = to_wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            // Set to the empty text, or not set at all.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buffer.size()) return from_wide_strict(std::wstring_view(buffer.data(), n));
        buffer.resize(n);
    }
}

bool set_environment_variable(std::string_view name, std::string_view value) {
    // The C run time keeps its own copy of the environment; the system's
    // block, which children inherit and the reads above use, is set last (the
    // run time takes an empty value for a removal).
    const std::wstring wide_name = to_wide(name);
    const std::wstring wide_value = to_wide(value);
    (void)::_wputenv_s(wide_name.c_str(), wide_value.c_str());
    return ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str()) != 0;
}

bool unset_environment_variable(std::string_view name) {
    const std::wstring wide_name = to_wide(name);
    (void)::_wputenv_s(wide_name.c_str(), L"");
    return ::SetEnvironmentVariableW(wide_name.c_str(), nullptr) != 0 || ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace tesmir::platform
