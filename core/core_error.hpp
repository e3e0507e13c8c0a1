// The error of link parsing and configuration generation.
#pragma once

#include <string>
#include <variant>

namespace tesmir::core {

struct UnsupportedScheme { std::string scheme; };  // lower-cased, may be empty
struct MalformedLink { std::string detail; };
struct RequiresCore { std::string engine; };       // "sing-box" or "xray"
struct UrlError { std::string message; };          // the URL reader's own text
struct InvalidConfig { std::string detail; };      // a configuration that cannot be used as it is

using CoreError = std::variant<UnsupportedScheme, MalformedLink, RequiresCore, UrlError, InvalidConfig>;

// The display text the commands and backends pass on.
[[nodiscard]] std::string core_error_text(const CoreError& error);

}  // namespace tesmir::core
