// The subscription import commands: a body (and the usage header) in, the
// profiles out. Once their arguments are read they never fail.
#pragma once

#include "core/json.hpp"
#include "src/commands/commands.hpp"

namespace tesmir::app {

// `body`: text. Answers the JSON array of the profiles found, possibly [].
[[nodiscard]] InvokeResult import_subscription_cmd(CommandContext& context, const core::Json& args);

// `body`: text, `userinfo`: text or null. Answers
// {"servers":[…],"userinfo":{…}|null}.
[[nodiscard]] InvokeResult parse_sub_cmd(CommandContext& context, const core::Json& args);

}  // namespace tesmir::app
