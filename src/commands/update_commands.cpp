#include "src/commands/update_commands.hpp"

namespace tesmir::app {

InvokeResult check_update_answer(const updater::UpdaterSettings& settings) {
    auto info = updater::check_update(settings);
    if (!info) return std::unexpected(std::move(info.error()));
    if (!*info) return std::string("null");
    return updater::update_info_to_json(**info);
}

InvokeResult install_update_answer(CommandContext& context, const updater::UpdaterSettings& settings) {
    // Without a shell to end the process the installer would race a running
    // copy of the program.
    if (!context.app) return std::unexpected(std::string("no application to hand the update to"));
    auto installed = updater::install_update(*context.app, settings);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return std::string("null");
}

InvokeResult check_update_cmd(CommandContext&, const core::Json&) {
    return check_update_answer(updater::default_settings());
}

InvokeResult install_update_cmd(CommandContext& context, const core::Json&) {
    return install_update_answer(context, updater::default_settings());
}

}  // namespace tesmir::app
