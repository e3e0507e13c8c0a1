// The page's commands and the dispatcher that selects them by name. The window
// shell and tesmir-invoke both hand every invoke to `invoke_handler`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "src/app_handle.hpp"

namespace tesmir::backend {
struct AppState;
}

namespace tesmir::app {

// A command's answer: its result as JSON text (members in the order the page
// sees them), or the error text handed to the page unchanged.
using InvokeResult = std::expected<std::string, std::string>;

// What the commands reach beyond the backend, each supplied by the part that
// does it: the tray (update_tray) and the updater (check_update,
// install_update). A build without that part leaves its port empty.
struct CommandPorts {
    // Stores the state, sets the tray's tooltip and menu, tells the popup.
    std::function<void(AppHandle& app, std::string_view state, std::string_view label)> report_tray_state;
    // The newer release's UpdateInfo, or null.
    std::function<InvokeResult()> check_update;
    // Downloads, verifies and starts the update, then asks `app` to exit 0.
    std::function<InvokeResult(AppHandle& app)> install_update;
};

// What the update commands answer in a build without the updater.
inline constexpr std::string_view kNoUpdaterText = "updates are not part of this build";

// What the shell supplies to commands besides their JSON arguments.
// All are left empty only by callers that run no command needing them.
struct CommandContext {
    std::shared_ptr<AppHandle> app;
    backend::AppState* state = nullptr;  // the managed AppState, owned by the shell
    CommandPorts ports{};
};

// True for the commands whose row in the command table sends them to the
// shell's task pool (the two update commands); every other command, and a
// name not in the table, runs on the event-loop thread.
[[nodiscard]] bool runs_on_task_pool(std::string_view name);

// Runs the command `name` with the invoke's argument object. Unknown names
// answer "Command {} not found".
[[nodiscard]] InvokeResult invoke_handler(CommandContext& context, std::string_view name, const core::Json& args);

}  // namespace tesmir::app
