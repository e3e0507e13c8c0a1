#include "src/updater/update_commands.hpp"

namespace tesmir::updater {

app::InvokeResult check_update_answer(const UpdaterSettings& settings) {
    auto info = check_update(settings);
    if (!info) return std::unexpected(std::move(info.error()));
    if (!*info) return std::string("null");
    return update_info_to_json(**info);
}

app::InvokeResult install_update_answer(app::AppHandle* app, const UpdaterSettings& settings) {
    // Without a shell to end the process the installer would race a running
    // copy of the program.
    if (app == nullptr) return std::unexpected(std::string("no application to hand the update to"));
    auto installed = install_update(*app, settings);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return std::string("null");
}

void attach_update_port(app::CommandPorts& ports) {
    ports.check_update = [] { return check_update_answer(default_settings()); };
    ports.install_update = [](app::AppHandle& app) { return install_update_answer(&app, default_settings()); };
}

}  // namespace tesmir::updater
