// The updater's side of the update commands: their answers as the page gets
// them, and the port the commands reach them through.
#pragma once

#include <expected>
#include <string>

#include "src/app_handle.hpp"
#include "src/commands/commands.hpp"
#include "src/updater/updater.hpp"

namespace tesmir::updater {

// The UpdateInfo of a newer release as JSON, "null", or the error text.
[[nodiscard]] app::InvokeResult check_update_answer(const UpdaterSettings& settings);

// "null" once the installer has started and `app` was asked to exit; the
// error text otherwise. Without an application to end nothing is started.
[[nodiscard]] app::InvokeResult install_update_answer(app::AppHandle* app, const UpdaterSettings& settings);

// Fills the commands' update port with the build's settings.
void attach_update_port(app::CommandPorts& ports);

}  // namespace tesmir::updater
