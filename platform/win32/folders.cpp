/*
 * Resolves the Windows folders the program uses: the roaming application-data folder with the
 * identifier below it, the user's profile folder, and the executable's own path and folder. Known
 * folders come from the shell's known-folder lookup, whose returned buffer is freed whether the
 * lookup succeeded or not, and failures are turned into text for the caller.
 */
#include "platform/folders.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/text.hpp"
#include "platform/win32/wide.hpp"

namespace tesmir::platform {
namespace {

std::expected<std::filesystem::path, std::string> known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result)) {
        ::CoTaskMemFree(path);
        // HRESULT_CODE keeps the low 16 bits of the result, the Win32 code that a facility-Win32
        // HRESULT carries.
        return std::unexpected(OsError{static_cast<int>(HRESULT_CODE(result))}.text());
    }
    std::filesystem::path folder(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!roaming) return std::unexpected(fmt::format("could not resolve the data folder: {}", roaming.error()));
    return *roaming / path_from_utf8(identifier);
}

std::filesystem::path home_dir() {
    auto profile = known_folder(FOLDERID_Profile);
    // Without a profile folder this gives an empty path rather than an error.
    return profile ? *profile : std::filesystem::path();
}

std::expected<std::filesystem::path, std::string> executable_path() {
    // The path may be longer than MAX_PATH: grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(last_os_error().text());
        // A count equal to the buffer size means the name was cut short; only a smaller count is
        // the whole path.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        // Doubling from MAX_PATH: 260, then 520, then 1040 characters, until the count comes back
        // below the size.
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<std::filesystem::path, std::string> resource_dir() {
    auto exe = executable_path();
    if (!exe) return std::unexpected(fmt::format("could not resolve the resource folder: {}", exe.error()));
    return exe->parent_path();
}

}  // namespace tesmir::platform
