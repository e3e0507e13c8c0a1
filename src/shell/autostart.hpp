// Start at logon: the program with "--minimized", through the platform's
// per-user start-up entry.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/start_at_logon.hpp"

namespace tesmir::shell {

// The entry for `program`: named by the application's identity, shown with
// the application's icon (PNG bytes) where the system draws one.
[[nodiscard]] platform::LogonEntry autostart_entry(const std::filesystem::path& program, std::string_view icon_png = {});

[[nodiscard]] std::expected<void, std::string> enable_autostart(const std::filesystem::path& program,
                                                                std::string_view icon_png = {});
[[nodiscard]] std::expected<void, std::string> disable_autostart();
[[nodiscard]] std::expected<bool, std::string> autostart_enabled();

}  // namespace tesmir::shell
