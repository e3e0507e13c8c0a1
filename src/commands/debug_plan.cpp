/*
 * Builds a profile's engine plan with the default tun options and writes it out by hand as compact
 * JSON text, which keeps the member order fixed.
 */
#include "src/commands/debug_plan.hpp"

#include "core/core_error.hpp"
#include "core/plan.hpp"
#include "core/profile.hpp"
#include "core/record.hpp"
#include "core/tun_options.hpp"
#include "src/commands/args.hpp"

namespace tesmir::app {

std::expected<std::string, std::string> debug_plan(const core::Json& args) {
    auto profile = profile_arg(args, "debug:plan");
    if (!profile) return std::unexpected(std::move(profile.error()));

    // The same options every connect uses.
    auto plan = core::build_core_configs(*profile, core::default_tun_options());
    if (!plan) return std::unexpected(core::core_error_text(plan.error()));

    std::string out = "{\"engine\":";
    core::append_json_string(out, core::engine_label(*plan));
    out += ",\"files\":[";
    // Puts a comma before every file except the first; a plan with no files gives "files":[].
    bool first = true;
    // The plan is moved into core_config_files, so it must not be used after this point.
    for (const auto& file : core::core_config_files(std::move(*plan))) {
        if (!first) out += ',';
        first = false;
        out += "{\"file_name\":";
        core::append_json_string(out, file.file_name);
        out += ",\"engine\":";
        core::append_json_string(out, core::engine_kind_text(file.engine));
        out += ",\"config\":";
        core::append_compact_json(out, file.config);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace tesmir::app
