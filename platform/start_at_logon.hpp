// Start at logon for this user: an XDG autostart entry on POSIX, a value of
// the per-user Run key on Windows, that starts the program with one argument.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesmir::platform {

struct LogonEntry {
    std::string id;    // names the entry file (POSIX): ru.tesmir.app.desktop
    std::string name;  // the entry's name; the Run value's name (Windows)
    std::filesystem::path program;
    std::string argument;  // "--minimized"
    // POSIX: the entry's icon, named in the entry and kept in the user's icon
    // theme as {icon_name}.png (PNG bytes; none when empty). On Windows the
    // program's own icon is shown.
    std::string icon_name;
    std::string_view icon_png;
};

[[nodiscard]] std::expected<void, std::string> enable_start_at_logon(const LogonEntry& entry);
// Nothing to remove is fine.
[[nodiscard]] std::expected<void, std::string> disable_start_at_logon(const LogonEntry& entry);
[[nodiscard]] std::expected<bool, std::string> start_at_logon_enabled(const LogonEntry& entry);

#ifdef _WIN32
// The Run value's data: the program's path in quotation marks, then the argument.
[[nodiscard]] std::string run_key_command(const LogonEntry& entry);
#else
// $XDG_CONFIG_HOME (when absolute) or ~/.config, then autostart/{id}.desktop.
// Fails without a home folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> logon_entry_path(const LogonEntry& entry);
// $XDG_DATA_HOME (when absolute) or ~/.local/share, then
// icons/hicolor/128x128/apps/{icon_name}.png. Fails without a home folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> logon_icon_path(const LogonEntry& entry);
// The entry's text; `Exec` holds the program's path quoted as the desktop
// entry rules want, then the argument; `Icon` names the icon when there is one.
[[nodiscard]] std::string logon_entry_text(const LogonEntry& entry);
#endif

}  // namespace tesmir::platform
