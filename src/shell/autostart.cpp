#include "src/shell/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "src/backend/app_state.hpp"

namespace tesmir::shell {
namespace {

std::string error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return std::unexpected(std::string("no home folder"));
        base = std::filesystem::path(home) / ".config";
    }
    return base / "autostart" / (std::string(backend::kAppIdentifier) + ".desktop");
}

std::string autostart_entry_text(const std::filesystem::path& program) {
    // Two layers: inside double quotes the Exec rules escape the quote, the
    // backquote, the dollar and the backslash, and double a percent sign;
    // the entry file's own string rules then escape every backslash (and a
    // line break) once more.
    std::string exec = "\"";
    for (char c : program.string()) {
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
           "Name=Tesmir\n"
           "Exec=" + quoted + " --minimized\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> enable_autostart(const std::filesystem::path& program) {
    auto path = autostart_entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(error_text(ec));
    auto temporary = *path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << autostart_entry_text(program);
        out.flush();
        if (!out) {
            int saved = errno;
            return std::unexpected(fmt::format("{} (os error {})", std::strerror(saved), saved));
        }
    }
    std::filesystem::rename(temporary, *path, ec);
    if (ec) return std::unexpected(error_text(ec));
    return {};
}

std::expected<void, std::string> disable_autostart() {
    auto path = autostart_entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::remove(*path, ec);  // already absent is fine
    if (ec) return std::unexpected(error_text(ec));
    return {};
}

std::expected<bool, std::string> autostart_enabled() {
    auto path = autostart_entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    bool exists = std::filesystem::exists(*path, ec);
    if (ec) return std::unexpected(error_text(ec));
    return exists;
}

}  // namespace tesmir::shell
