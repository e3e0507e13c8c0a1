// Complete Xray configuration documents, as some providers publish them in
// place of share links: each document becomes one profile that keeps the
// whole document, with one of its outbounds read for display.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/profile.hpp"

namespace tesmir::core {

// An array gives one attempt per element (the usable ones kept, in order), an
// object one attempt, anything else nothing. Never fails.
[[nodiscard]] std::vector<Profile> profiles_from_xray_json(const Json& value);
// The same (kept for callers that hand their tree over).
[[nodiscard]] std::vector<Profile> profiles_from_xray_json(Json&& value);

// profiles_from_xray_json of the text parsed as exactly one JSON document (as
// parse_json reads it), and nothing when it is not one; read document by
// document, without a tree of the whole text.
[[nodiscard]] std::vector<Profile> profiles_from_xray_text(std::string_view text);

// The same profiles, each handed to `take` as soon as its document is read
// (it may take the profile), with the bytes of the text read so far. True
// when the text is one JSON document; when false, the profiles handed over
// do not count.
[[nodiscard]] bool read_xray_text(std::string_view text, const std::function<void(Profile&, std::size_t)>& take);

// One document: its "proxy"-tagged outbound, else the first of a proxy
// protocol, read into the profile; the document itself goes into raw_xray.
[[nodiscard]] std::optional<Profile> profile_from_xray_config(const Json& document);

[[nodiscard]] std::optional<Vless> vless_from_xray_outbound(const Json& outbound);
[[nodiscard]] std::optional<Hysteria2> hysteria2_from_xray_outbound(const Json& outbound);
// The older Hysteria protocol, read into a Hysteria2 record.
[[nodiscard]] std::optional<Hysteria2> hysteria_from_xray_outbound(const Json& outbound);

// The member `key` of `object` when it is a string of at least one character.
[[nodiscard]] std::optional<std::string> json_nonempty_str(const Json& object, std::string_view key);

[[nodiscard]] std::string outbound_server(const ProxyOutbound& outbound);

}  // namespace tesmir::core
