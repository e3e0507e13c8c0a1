#include "platform/start_at_logon.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace tesmir::platform {
namespace {

std::string error_text(const std::error_code& ec) { return OsError{ec.value()}.text(); }

// $VAR when it holds an absolute path (relative values are invalid by the XDG
// rules and ignored), else the home folder joined with `fallback`.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* var, const char* fallback) {
    if (const char* value = std::getenv(var); value != nullptr && value[0] == '/') return std::filesystem::path(value);
    std::filesystem::path home = home_dir();
    if (home.empty()) return std::unexpected(std::string("no home folder"));
    return home / fallback;
}

bool file_holds(const std::filesystem::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return text == bytes;
}

std::expected<void, std::string> write_into_place(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(error_text(ec));
    if (auto written = write_private_file(path, bytes); !written) return std::unexpected(written.error().text());
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> logon_entry_path(const LogonEntry& entry) {
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return std::unexpected(base.error());
    return *base / "autostart" / (entry.id + ".desktop");
}

std::expected<std::filesystem::path, std::string> logon_icon_path(const LogonEntry& entry) {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return std::unexpected(base.error());
    return *base / "icons" / "hicolor" / "128x128" / "apps" / (entry.icon_name + ".png");
}

std::string logon_entry_text(const LogonEntry& entry) {
    // Two layers: inside double quotes the Exec rules escape the quote, the
    // backquote, the dollar and the backslash, and double a percent sign;
    // the entry file's own string rules then escape every backslash (and a
    // line break) once more.
    std::string exec = "\"";
    for (char c : entry.program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
        if (c == '%') exec += '%';
        exec += c;
    }
    exec += '"';
    std::string quoted;
    for (char c : exec) {
        if (c == '\\') {
            quoted += "\\\\";
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + entry.name + "\n"
           "Exec=" + quoted + " " + entry.argument + "\n" +
           (entry.icon_name.empty() ? std::string() : "Icon=" + entry.icon_name + "\n") +
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> enable_start_at_logon(const LogonEntry& entry) {
    auto path = logon_entry_path(entry);
    if (!path) return std::unexpected(path.error());
    if (!entry.icon_name.empty() && !entry.icon_png.empty()) {
        // The icon only decorates the entry: one that cannot be written
        // leaves the theme's default icon, and the entry still starts us.
        if (auto icon = logon_icon_path(entry); icon && !file_holds(*icon, entry.icon_png)) {
            (void)write_into_place(*icon, entry.icon_png);
        }
    }
    return write_into_place(*path, logon_entry_text(entry));
}

std::expected<void, std::string> disable_start_at_logon(const LogonEntry& entry) {
    auto path = logon_entry_path(entry);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) return std::unexpected(error_text(ec));
    return {};
}

std::expected<bool, std::string> start_at_logon_enabled(const LogonEntry& entry) {
    auto path = logon_entry_path(entry);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    bool exists = std::filesystem::exists(*path, ec);
    if (ec) return std::unexpected(error_text(ec));
    return exists;
}

}  // namespace tesmir::platform
