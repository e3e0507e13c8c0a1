// `debug:plan` of tesmir-invoke: the engine documents a profile gives, to look
// at the plan from a shell without starting anything.
#pragma once

#include <expected>
#include <string>

#include "core/json.hpp"

namespace tesmir::app {

// Reads the argument `profile` and answers
// {"engine":LABEL,"files":[{"file_name":…,"engine":"sing-box"|"xray","config":DOC}…]}
// in that member order, files in start order; or the argument error, or the
// plan's error text.
[[nodiscard]] std::expected<std::string, std::string> debug_plan(const core::Json& args);

}  // namespace tesmir::app
