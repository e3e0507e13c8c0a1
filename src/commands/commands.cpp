/*
 * Maps command names to handler functions through a fixed table that is searched linearly. The
 * same lookup decides both which body runs a command and where it runs. Names are compared
 * exactly, so case matters.
 */
#include "src/commands/commands.hpp"

#include <array>
#include <fmt/format.h>

#include "core/core_error.hpp"
#include "core/link.hpp"
#include "core/record.hpp"
#include "src/commands/args.hpp"
#include "src/commands/import_commands.hpp"
#include "src/commands/backend_commands.hpp"
#include "src/commands/tray_commands.hpp"
#include "src/commands/update_commands.hpp"
#include "src/commands/window_commands.hpp"

namespace tesmir::app {
namespace {

using core::Json;

// Reads `link`, parses it into a profile and answers that profile's JSON; a parse failure becomes
// the core error text.
InvokeResult parse_link_cmd(CommandContext&, const Json& args) {
    auto link = string_arg(args, "parse_link_cmd", "link");
    if (!link) return std::unexpected(std::move(link.error()));
    auto profile = core::parse_link(*link);
    if (!profile) return std::unexpected(core::core_error_text(profile.error()));
    return core::profile_to_json(*profile);
}

// One row per command: its name, its body, and whether the shell hands it to
// its task pool instead of running it on the event-loop thread.
struct Command {
    std::string_view name;
    InvokeResult (*run)(CommandContext&, const Json&);
    // Defaults to false, so a row that names only two fields runs on the event-loop thread.
    bool on_task_pool = false;
};

constexpr std::array kCommands{
    Command{"status", status_cmd},
    Command{"connect", connect_cmd},
    Command{"disconnect", disconnect_cmd},
    Command{"quit_app", quit_app_cmd},
    Command{"open_main", open_main_cmd},
    Command{"update_tray", update_tray_cmd},
    Command{"parse_link_cmd", parse_link_cmd},
    Command{"import_subscription", import_subscription_cmd},
    Command{"parse_sub", parse_sub_cmd},
    Command{"check_update", check_update_cmd, true},
    Command{"install_update", install_update_cmd, true},
};

// Scans all eleven rows; the first row whose name matches exactly wins, and nullptr means there is
// no such command.
const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace

bool runs_on_task_pool(std::string_view name) {
    const Command* command = find_command(name);
    return command != nullptr && command->on_task_pool;
}

InvokeResult invoke_handler(CommandContext& context, std::string_view name, const Json& args) {
    if (const Command* command = find_command(name)) return command->run(context, args);
    // For the name "foo" this answers "Command foo not found".
    return std::unexpected(fmt::format("Command {} not found", name));
}

}  // namespace tesmir::app
