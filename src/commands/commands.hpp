// The page's commands and the dispatcher that selects them by name. The window
// shell and tesmir-invoke both hand every invoke to `invoke_handler`.
#pragma once

#include <expected>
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

// What the shell supplies to commands besides their JSON arguments.
// Both are left empty only by callers that run no command needing them.
struct CommandContext {
    std::shared_ptr<AppHandle> app;
    backend::AppState* state = nullptr;  // the managed AppState, owned by the shell
};

// True for the commands the shell hands to its task pool (the two update
// commands); every other command runs on the event-loop thread.
[[nodiscard]] bool runs_on_task_pool(std::string_view name);

// Runs the command `name` with the invoke's argument object. Unknown names
// answer "Command {} not found".
[[nodiscard]] InvokeResult invoke_handler(CommandContext& context, std::string_view name, const core::Json& args);

}  // namespace tesmir::app
