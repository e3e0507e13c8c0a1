#include "src/updater/update_commands.hpp"

#include "core/result.hpp"

namespace tesmir::updater {

app::InvokeResult check_update_answer(const UpdaterSettings& settings) {
    auto info = check_update(settings);
    TESMIR_RETURN_IF_ERROR(info);
    if (!*info) return std::string("null");
    return update_info_to_json(**info);
}

app::InvokeResult install_update_answer(app::AppHandle* app, const UpdaterSettings& settings) {
    // Without a shell to end the process the installer would race a running
    // copy of the program.
    if (app == nullptr) return std::unexpected(std::string("no application to hand the update to"));
    auto installed = install_update(*app, settings);
    TESMIR_RETURN_IF_ERROR(installed);
    return std::string("null");
}

void attach_update_port(app::CommandPorts& ports) {
    ports.check_update = [] { return check_update_answer(default_settings()); };
    ports.install_update = [](app::AppHandle& app) { return install_update_answer(&app, default_settings()); };
}

}  // namespace tesmir::updater
