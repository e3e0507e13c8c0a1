// Starting a program that must outlive us: the installer of an update.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "src/platform/os_error.hpp"

namespace tesmir::updater {

// Starts `executable` with argv[0] the path and then `args`, in a session of
// its own, re-parented away from us (nobody waits for it), standard streams
// on /dev/null and no descriptor of ours. Returns once the exec has
// succeeded; fails with the error of the fork or of the exec itself.
[[nodiscard]] std::expected<void, platform::OsError> start_detached(const std::filesystem::path& executable,
                                                                   const std::vector<std::string>& args);

}  // namespace tesmir::updater
