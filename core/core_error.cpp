/*
 * Turns each kind of CoreError into the text shown to the user by visiting the variant. Scheme,
 * link detail and engine are set into a fixed English phrase, while UrlError and InvalidConfig
 * pass their own text through unchanged.
 */
#include "core/core_error.hpp"

#include <fmt/format.h>

namespace tesmir::core {

std::string core_error_text(const CoreError& error) {
    struct Visitor {
        std::string operator()(const UnsupportedScheme& e) const { return fmt::format("unsupported link scheme: {}", e.scheme); }
        std::string operator()(const MalformedLink& e) const { return fmt::format("malformed link: {}", e.detail); }
        std::string operator()(const RequiresCore& e) const { return fmt::format("this profile requires the {} core", e.engine); }
        std::string operator()(const UrlError& e) const { return e.message; }
        std::string operator()(const InvalidConfig& e) const { return e.detail; }
    };
    // A new alternative in CoreError needs its own overload here, or this call no longer compiles.
    return std::visit(Visitor{}, error);
}

}  // namespace tesmir::core
