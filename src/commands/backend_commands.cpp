#include "src/commands/backend_commands.hpp"

#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/profile.hpp"
#include "core/tun_options.hpp"
#include "src/backend/app_state.hpp"
#include "src/backend/core_status.hpp"
#include "src/commands/app_actions.hpp"
#include "src/commands/args.hpp"

namespace tesmir::app {
namespace {

using backend::Backend;

InvokeResult answer(const backend::StatusResult& result) {
    if (!result) return std::unexpected(result.error());
    return backend::core_status_to_json(*result);
}

// Runs `body` on the backend with the lock held. An internal failure inside
// poisons the lock (the guard sees the unwinding) and is answered as a text
// here, so no exception leaves the command layer.
template <class Body>
InvokeResult with_backend(CommandContext& context, Body&& body) {
    if (context.state == nullptr) return std::unexpected(std::string("backend state is not available"));
    try {
        auto guard = context.state->backend.lock();
        if (!guard) return std::unexpected(std::string(backend::kPoisonedLockText));
        return std::forward<Body>(body)(***guard);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("internal error: {}", e.what()));
    } catch (...) {
        return std::unexpected(std::string("internal error"));
    }
}

}  // namespace

InvokeResult status_cmd(CommandContext& context, const core::Json&) {
    return with_backend(context, [](Backend& b) -> InvokeResult { return backend::core_status_to_json(b.status()); });
}

InvokeResult connect_cmd(CommandContext& context, const core::Json& args) {
    auto profile = profile_arg(args, "connect");
    if (!profile) return std::unexpected(std::move(profile.error()));
    // Built before the lock, as the lock is held for the whole connect.
    core::TunOptions options = core::default_tun_options();
    return with_backend(context, [&](Backend& b) { return answer(b.connect(context.app, *profile, options)); });
}

InvokeResult disconnect_cmd(CommandContext& context, const core::Json&) {
    return with_backend(context, [](Backend& b) { return answer(b.disconnect()); });
}

InvokeResult quit_app_cmd(CommandContext& context, const core::Json&) {
    // The same exit as the tray menu's: a poisoned lock or a failed
    // disconnect must not keep the program alive.
    disconnect_and_exit(context.app.get(), context.state);
    return std::string("null");
}

}  // namespace tesmir::app
