// Start at logon: an XDG autostart entry that runs the program with
// "--minimized".
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesmir::shell {

// $XDG_CONFIG_HOME (when absolute) or ~/.config, then
// autostart/ru.tesmir.app.desktop. Fails without a home folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> autostart_entry_path();

// The entry's text; `Exec` holds the program's path quoted as the desktop
// entry rules want, then --minimized.
[[nodiscard]] std::string autostart_entry_text(const std::filesystem::path& program);

[[nodiscard]] std::expected<void, std::string> enable_autostart(const std::filesystem::path& program);
[[nodiscard]] std::expected<void, std::string> disable_autostart();
[[nodiscard]] std::expected<bool, std::string> autostart_enabled();

}  // namespace tesmir::shell
