// Start at logon: an XDG autostart entry that runs the program with
// "--minimized", shown with the application's icon, which goes into the
// user's icon theme folder under the identifier's name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesmir::shell {

// $XDG_CONFIG_HOME (when absolute) or ~/.config, then
// autostart/ru.tesmir.app.desktop. Fails without a home folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> autostart_entry_path();

// $XDG_DATA_HOME (when absolute) or ~/.local/share, then
// icons/hicolor/128x128/apps/ru.tesmir.app.png.
[[nodiscard]] std::expected<std::filesystem::path, std::string> autostart_icon_path();

// The entry's text; `Exec` holds the program's path quoted as the desktop
// entry rules want, then --minimized; `Icon` names the icon by the identifier.
[[nodiscard]] std::string autostart_entry_text(const std::filesystem::path& program);

// Writes the entry, and the icon (PNG bytes) unless it is already there; an
// icon that cannot be written leaves the entry with the theme's default icon.
[[nodiscard]] std::expected<void, std::string> enable_autostart(const std::filesystem::path& program,
                                                                std::string_view icon_png = {});
[[nodiscard]] std::expected<void, std::string> disable_autostart();
[[nodiscard]] std::expected<bool, std::string> autostart_enabled();

}  // namespace tesmir::shell
