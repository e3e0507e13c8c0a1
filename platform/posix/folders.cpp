/*
 * Resolves the per-user folders on POSIX from environment variables, the password database and
 * /proc. home_dir feeds app_data_dir, and executable_path feeds resource_dir.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace tesmir::platform {

std::filesystem::path home_dir() {
    // Only an absolute HOME is used; an empty or relative value falls through to the password
    // database.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    // No usable HOME: the password database knows the user's home.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used in that case.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found left null when no entry exists, so both are checked; the
    // database's home must be absolute as well.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    // Relative values of XDG_DATA_HOME are invalid by the XDG rules and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / identifier;
    }
    std::filesystem::path home = home_dir();
    if (home.empty()) return std::unexpected(std::string("could not resolve the data folder: no home folder"));
    // With HOME=/home/a and identifier "x", the result is /home/a/.local/share/x.
    return home / ".local" / "share" / identifier;
}

std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A read_symlink failure becomes OsError text, such as "No such file or directory (os error
    // 2)".
    if (ec) return std::unexpected(OsError{ec.value()}.text());
    return exe;
}

std::expected<std::filesystem::path, std::string> resource_dir() {
    auto exe = executable_path();
    if (!exe) return std::unexpected(fmt::format("could not resolve the resource folder: {}", exe.error()));
    return exe->parent_path();
}

}  // namespace tesmir::platform
