/*
 * Adds, removes and checks a per-user logon command, stored as a string value named after the
 * entry under the current user's Run key. The command is the quoted program path followed by the
 * argument. Registry status codes become error text through OsError.
 */
#include "platform/start_at_logon.hpp"

#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/text.hpp"
#include "platform/win32/wide.hpp"

namespace tesmir::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string failure(LSTATUS status) { return OsError{static_cast<int>(status)}.text(); }

}  // namespace

std::string run_key_command(const LogonEntry& entry) {
    // Only the path is quoted; the argument is appended as is.
    return "\"" + path_to_utf8(entry.program) + "\" " + entry.argument;
}

std::expected<void, std::string> enable_start_at_logon(const LogonEntry& entry) {
    HKEY key = nullptr;
    // Opens the key, creating it when missing, with only write access.
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(failure(status));
    const std::wstring name = to_wide(entry.name);
    const std::wstring command = to_wide(run_key_command(entry));
    // The byte count includes the terminating null of the wide string.
    status = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::unexpected(failure(status));
    return {};
}

std::expected<void, std::string> disable_start_at_logon(const LogonEntry& entry) {
    const std::wstring name = to_wide(entry.name);
    LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str());
    // A value that is already missing counts as disabled.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return std::unexpected(failure(status));
    return {};
}

std::expected<bool, std::string> start_at_logon_enabled(const LogonEntry& entry) {
    const std::wstring name = to_wide(entry.name);
    // With all output pointers null, the call only tests that a string value exists.
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    return std::unexpected(failure(status));
}

}  // namespace tesmir::platform
