#include "src/shell/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "src/backend/app_state.hpp"

namespace tesmir::shell {
namespace {

std::string error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// $VAR when it holds an absolute path, else $HOME joined with `fallback`.
std::expected<std::filesystem::path, std::string> base_dir(const char* var, const char* fallback) {
    const char* value = std::getenv(var);
    if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::unexpected(std::string("no home folder"));
    return std::filesystem::path(home) / fallback;
}

// Written beside and renamed over, so a reader never sees half a file.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(error_text(ec));
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            int saved = errno;
            return std::unexpected(fmt::format("{} (os error {})", std::strerror(saved), saved));
        }
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) return std::unexpected(error_text(ec));
    return {};
}

bool holds(const std::filesystem::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return text == bytes;
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path() {
    auto base = base_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return std::unexpected(base.error());
    return *base / "autostart" / (std::string(backend::kAppIdentifier) + ".desktop");
}

std::expected<std::filesystem::path, std::string> autostart_icon_path() {
    auto base = base_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return std::unexpected(base.error());
    return *base / "icons" / "hicolor" / "128x128" / "apps" / (std::string(backend::kAppIdentifier) + ".png");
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
           "Icon=" + std::string(backend::kAppIdentifier) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> enable_autostart(const std::filesystem::path& program, std::string_view icon_png) {
    auto path = autostart_entry_path();
    if (!path) return std::unexpected(path.error());
    if (!icon_png.empty()) {
        // The icon is the entry's decoration: without it the entry still starts the program.
        if (auto icon = autostart_icon_path(); icon && !holds(*icon, icon_png)) (void)write_file(*icon, icon_png);
    }
    return write_file(*path, autostart_entry_text(program));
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
