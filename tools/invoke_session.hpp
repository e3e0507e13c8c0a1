// How tesmir-invoke handles one request line, apart from its standard input
// and output, so that a benchmark can run exactly the same steps.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "src/commands/commands.hpp"

namespace tesmir::tools {

// {"cmd": NAME, "args": {...}} read and run. The line's own memory is given
// back once it is parsed, before the command runs: a subscription body is
// then held once (in the parsed request), not twice.
[[nodiscard]] app::InvokeResult handle_request_line(app::CommandContext& context, std::string& line);

// The answer's line, {"ok":RESULT} or {"err":TEXT} and a line feed, handed to
// `write` piece by piece: the result, however large, is not copied.
void write_answer(const app::InvokeResult& result, const std::function<void(std::string_view)>& write);

}  // namespace tesmir::tools
