/*
 * Builds the logon entry from the application's identity and hands it to the platform's
 * start-at-logon calls.
 */
#include "src/shell/autostart.hpp"

#include "src/identity/app_identity.hpp"

namespace tesmir::shell {

platform::LogonEntry autostart_entry(const std::filesystem::path& program, std::string_view icon_png) {
    return {std::string(identity::kAppId), std::string(identity::kAppName), program, "--minimized",
            std::string(identity::kAppId), icon_png};
}

std::expected<void, std::string> enable_autostart(const std::filesystem::path& program, std::string_view icon_png) {
    return platform::enable_start_at_logon(autostart_entry(program, icon_png));
}

// Removing or checking needs no program path or icon, so the entry is built with an empty path.
// Its other fields match those used by enable.
std::expected<void, std::string> disable_autostart() { return platform::disable_start_at_logon(autostart_entry({})); }

std::expected<bool, std::string> autostart_enabled() { return platform::start_at_logon_enabled(autostart_entry({})); }

}  // namespace tesmir::shell
