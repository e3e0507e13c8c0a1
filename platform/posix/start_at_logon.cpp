#include "platform/start_at_logon.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace tesmir::platform {
namespace {

std::string error_text(const std::error_code& ec) { return OsError{ec.value()}.text(); }

}  // namespace

std::expected<std::filesystem::path, std::string> logon_entry_path(const LogonEntry& entry) {
    std::filesystem::path base;
    // Relative values are invalid by the XDG rules and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        base = config;
    } else {
        std::filesystem::path home = home_dir();
        if (home.empty()) return std::unexpected(std::string("no home folder"));
        base = home / ".config";
    }
    return base / "autostart" / (entry.id + ".desktop");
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
           "Exec=" + quoted + " " + entry.argument + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> enable_start_at_logon(const LogonEntry& entry) {
    auto path = logon_entry_path(entry);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(error_text(ec));
    if (auto written = write_private_file(*path, logon_entry_text(entry)); !written) {
        return std::unexpected(written.error().text());
    }
    return {};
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
