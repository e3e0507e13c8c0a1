// Where the program keeps its data and finds its resources on this system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesmir::platform {

// Appended to an engine's name to get its executable's file name.
inline constexpr std::string_view kExecutableSuffix = "";

// The per-user application-data folder for `identifier`: $XDG_DATA_HOME when
// it is set to an absolute path, else ~/.local/share, joined with the
// identifier. Not created here. Fails when no home folder can be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The folder of the running executable (from /proc/self/exe).
[[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace tesmir::platform
