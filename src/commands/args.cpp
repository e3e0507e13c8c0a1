/*
 * Looks up members of a command's JSON argument object and turns an absent member or a wrong type
 * into the shell's error text, with the missing-key text nested inside the invalid-args form. Each
 * reader returns either the value or that text.
 */
#include "src/commands/args.hpp"

#include <fmt/format.h>

#include "core/record.hpp"

namespace tesmir::app {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

const core::Json* find_arg(const core::Json& args, std::string_view key) {
    // An argument that is not an object, such as an array or null, counts as having no members, so
    // every required reader reports its key as missing.
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> string_arg(const core::Json& args, std::string_view command, std::string_view key) {
    const core::Json* value = find_arg(args, key);
    // For the key "link" of command "c" this gives: invalid args `link` for command `c`: command c
    // missing required key link.
    if (value == nullptr) return std::unexpected(invalid_args(key, command, missing_required_key(command, key)));
    auto text = core::read_string(*value);
    if (!text) return std::unexpected(invalid_args(key, command, text.error()));
    return text;
}

std::expected<std::string_view, std::string> string_view_arg(const core::Json& args, std::string_view command,
                                                            std::string_view key) {
    const core::Json* value = find_arg(args, key);
    if (value == nullptr) return std::unexpected(invalid_args(key, command, missing_required_key(command, key)));
    if (!value->is_string()) return std::unexpected(invalid_args(key, command, core::invalid_type(*value, "a string")));
    // get_ref borrows the stored string, and the type check above keeps it from throwing.
    return std::string_view(value->get_ref<const std::string&>());
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const core::Json& args, std::string_view command,
                                                                           std::string_view key) {
    // A missing key is passed on as nullptr; only an error from the reader, for a value it
    // rejects, is wrapped here.
    auto text = core::read_optional_string(find_arg(args, key));
    if (!text) return std::unexpected(invalid_args(key, command, text.error()));
    return text;
}

std::expected<core::Profile, std::string> profile_arg(const core::Json& args, std::string_view command) {
    constexpr std::string_view kKey = "profile";
    const core::Json* value = find_arg(args, kKey);
    if (value == nullptr) return std::unexpected(invalid_args(kKey, command, missing_required_key(command, kKey)));
    // The whole value is handed to the profile reader, and its error is wrapped under the key
    // `profile`.
    auto profile = core::profile_from_json(*value);
    if (!profile) return std::unexpected(invalid_args(kKey, command, profile.error()));
    return profile;
}

}  // namespace tesmir::app
