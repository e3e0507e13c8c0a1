// The payload of the "core-log" event: one line of an engine's output.
#pragma once

#include <string>
#include <string_view>

namespace tesmir::backend {

inline constexpr std::string_view kCoreLogEvent = "core-log";

struct CoreLogPayload {
    std::string line;    // "{engine}/{stream}: {text}" from the direct backend
    std::string stream;  // "stdout" or "stderr"
};

// A generic JSON object, so its keys come out sorted: "line", then "stream".
[[nodiscard]] std::string core_log_payload_to_json(const CoreLogPayload& payload);

}  // namespace tesmir::backend
