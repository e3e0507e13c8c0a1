// Where the program keeps its data and finds its resources on this system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesmir::platform {

// Appended to an engine's name to get its executable's file name.
#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

// The per-user application-data folder for `identifier`, not created here.
// POSIX: $XDG_DATA_HOME when it is set to an absolute path, else
// ~/.local/share, joined with the identifier; fails without a home folder.
// Windows: the roaming application-data known folder joined with it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The home folder: $HOME when it is absolute, else the user database's entry
// (POSIX); the profile folder (Windows). Empty when there is none.
[[nodiscard]] std::filesystem::path home_dir();

// The running executable's full path (/proc/self/exe, GetModuleFileNameW).
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

// The folder of the running executable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace tesmir::platform
