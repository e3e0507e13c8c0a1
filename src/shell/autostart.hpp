// Start at logon: the program with "--minimized", through the platform's
// per-user start-up entry.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/start_at_logon.hpp"

namespace tesmir::shell {

// The entry for `program`: named by the application's identity.
[[nodiscard]] platform::LogonEntry autostart_entry(const std::filesystem::path& program);

[[nodiscard]] std::expected<void, std::string> enable_autostart(const std::filesystem::path& program);
[[nodiscard]] std::expected<void, std::string> disable_autostart();
[[nodiscard]] std::expected<bool, std::string> autostart_enabled();

}  // namespace tesmir::shell
