#include "src/commands/args.hpp"

#include "core/record.hpp"

namespace tesmir::app {

const core::Json* find_arg(const core::Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> string_arg(const core::Json& args, std::string_view command, std::string_view key) {
    const core::Json* value = find_arg(args, key);
    if (value == nullptr) return std::unexpected(core::invalid_args(key, command, core::missing_required_key(command, key)));
    auto text = core::read_string(*value);
    if (!text) return std::unexpected(core::invalid_args(key, command, text.error()));
    return text;
}

std::expected<std::string_view, std::string> string_view_arg(const core::Json& args, std::string_view command,
                                                            std::string_view key) {
    const core::Json* value = find_arg(args, key);
    if (value == nullptr) return std::unexpected(core::invalid_args(key, command, core::missing_required_key(command, key)));
    if (!value->is_string()) return std::unexpected(core::invalid_args(key, command, core::invalid_type(*value, "a string")));
    return std::string_view(value->get_ref<const std::string&>());
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const core::Json& args, std::string_view command,
                                                                           std::string_view key) {
    auto text = core::read_optional_string(find_arg(args, key));
    if (!text) return std::unexpected(core::invalid_args(key, command, text.error()));
    return text;
}

}  // namespace tesmir::app
