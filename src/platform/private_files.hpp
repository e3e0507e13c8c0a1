// Folders and files only their owner may read: the engine configurations
// carry the server's credentials.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "src/platform/os_error.hpp"

namespace tesmir::platform {

// Creates `dir` and every missing parent with mode 0700 (folders that exist
// keep theirs). Succeeds when the folder is there afterwards.
[[nodiscard]] std::expected<void, OsError> create_private_dirs(const std::filesystem::path& dir);

// Creates the file with mode 0600, or replaces the whole content of an
// existing one and narrows its mode to 0600.
[[nodiscard]] std::expected<void, OsError> write_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tesmir::platform
