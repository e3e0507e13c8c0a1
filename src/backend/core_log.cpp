/*
 * Turns one engine output line and its stream name into the compact JSON payload of the core-log
 * event.
 */
#include "src/backend/core_log.hpp"

#include "core/json.hpp"

namespace tesmir::backend {

std::string core_log_payload_to_json(const CoreLogPayload& payload) {
    core::Json object = core::Json::object();
    object["stream"] = payload.stream;
    object["line"] = payload.line;
    return core::to_compact_json(object);
}

}  // namespace tesmir::backend
