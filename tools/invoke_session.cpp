#include "tools/invoke_session.hpp"

#include "core/json.hpp"
#include "src/commands/debug_plan.hpp"

namespace tesmir::tools {

app::InvokeResult handle_request_line(app::CommandContext& context, std::string& line) {
    auto request = core::parse_json(line);
    std::string().swap(line);
    if (!request) return std::unexpected("invalid request: " + request.error().text());
    if (!request->is_object()) return std::unexpected(std::string("invalid request: expected an object"));
    auto cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string()) {
        return std::unexpected(std::string("invalid request: missing string member \"cmd\""));
    }
    static const core::Json kNoArgs = core::Json::object();
    auto args = request->find("args");
    const core::Json& arguments = (args == request->end() || args->is_null()) ? kNoArgs : *args;
    const auto& name = cmd->get_ref<const std::string&>();
    // Not a page command: shows the engine documents a profile gives.
    if (name == "debug:plan") return app::debug_plan(arguments);
    return app::invoke_handler(context, name, arguments);
}

void write_answer(const app::InvokeResult& result, const std::function<void(std::string_view)>& write) {
    if (result) {
        write("{\"ok\":");
        write(*result);
        write("}\n");
        return;
    }
    std::string line = "{\"err\":";
    core::append_json_string(line, result.error());
    line += "}\n";
    write(line);
}

}  // namespace tesmir::tools
