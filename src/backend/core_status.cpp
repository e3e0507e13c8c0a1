/*
 * Writes a CoreStatus as compact JSON by appending to a caller's string, so the key order follows
 * these appends rather than a sorted object; the returning overload wraps the appending one.
 */
#include "src/backend/core_status.hpp"

#include "core/json.hpp"

namespace tesmir::backend {
namespace {

// An absent value becomes the literal null, never a missing key.
void append_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        core::append_json_string(out, *value);
    } else {
        out += "null";
    }
}

}  // namespace

void core_status_to_json(const CoreStatus& status, std::string& out) {
    out += "{\"state\":";
    core::append_json_string(out, core::core_state_text(status.state));
    out += ",\"engine\":";
    append_optional_string(out, status.engine);
    out += ",\"profile_name\":";
    append_optional_string(out, status.profile_name);
    out += ",\"pid\":";
    // The pid goes out as a bare number, e.g. 4321 unquoted.
    out += status.pid ? std::to_string(*status.pid) : "null";
    out += ",\"message\":";
    append_optional_string(out, status.message);
    out += '}';
}

std::string core_status_to_json(const CoreStatus& status) {
    std::string out;
    core_status_to_json(status, out);
    return out;
}

}  // namespace tesmir::backend
