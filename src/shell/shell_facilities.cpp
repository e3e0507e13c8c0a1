/*
 * Turns each "shell:" command from a page into one ShellFacilities call, checking its arguments
 * first and encoding its result as JSON text in an InvokeResult. run_shell_command strips the
 * prefix and picks the handler by name, and the helpers in the unnamed namespace read and validate
 * arguments. Every branch calls `answer` once, either directly or later from the facility's `done`
 * callback, which then owns the moved `answer`. An argument error is answered before the facility
 * is touched.
 */
#include "src/shell/shell_facilities.hpp"

#include <utility>

#include <fmt/format.h>

#include "src/commands/app_actions.hpp"
#include "src/commands/args.hpp"
#include "src/shell/bridge_message.hpp"
#include "src/shell/page_policy.hpp"

namespace tesmir::shell {
namespace {

using core::Json;

// An InvokeResult carries JSON text, so a command with nothing to return answers the JSON literal
// null.
app::InvokeResult null_result() { return std::string("null"); }

// Quotes and escapes `text` as a JSON string, so a window label or clipboard text reaches the page
// as a string value.
app::InvokeResult json_string(std::string_view text) {
    std::string out;
    core::append_json_string(out, text);
    return out;
}

// Success becomes null; a failure passes its message through unchanged.
app::InvokeResult from_void(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return null_result();
}

// A missing or null `headers` gives an empty list; otherwise it must be an array of two-string
// arrays, e.g. [["Accept","text/html"]] gives one pair. Any other shape, such as a flat
// ["Accept","text/html"] or a pair holding a number, fails the whole argument. Pairs keep their
// order, and repeated names are all kept.
std::expected<HeaderList, std::string> header_list_arg(const Json& args, std::string_view command) {
    HeaderList headers;
    const Json* value = app::find_arg(args, "headers");
    if (value == nullptr || value->is_null()) return headers;
    auto bad = [&] {
        return std::unexpected(
            fmt::format("invalid args `headers` for command `{}`: expected a list of [name, value] pairs", command));
    };
    if (!value->is_array()) return bad();
    for (const auto& pair : *value) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return bad();
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
}

// The `url` argument, which must be one the page may fetch or open (http and
// https only); checked before anything starts.
std::expected<std::string, std::string> openable_url_arg(const Json& args, std::string_view command) {
    // A missing or non-string `url` fails here with string_arg's own message.
    auto url = app::string_arg(args, command, "url");
    if (!url) return url;
    if (!is_openable_url(*url)) return std::unexpected(fmt::format("url not allowed: {}", *url));
    return url;
}

void http_get_facility(ShellFacilities& facilities, std::string_view command, const Json& args,
                       FacilityAnswer answer) {
    // The url is checked before the headers, so a request with both wrong reports the url.
    auto url = openable_url_arg(args, command);
    if (!url) return answer(std::unexpected(url.error()));
    auto headers = header_list_arg(args, command);
    if (!headers) return answer(std::unexpected(headers.error()));
    // `answer` moves into the callback, which may run later; a response becomes the JSON object
    // built by http_response_json.
    facilities.http_get(HttpRequest{std::move(*url), std::move(*headers)},
                        [answer = std::move(answer)](std::expected<HttpResponse, std::string> response) {
                            answer(response ? app::InvokeResult(http_response_json(*response))
                                            : app::InvokeResult(std::unexpected(std::move(response.error()))));
                        });
}

void notification_facility(ShellFacilities& facilities, std::string_view command, const Json& args,
                           const FacilityAnswer& answer) {
    auto title = app::string_arg(args, command, "title");
    if (!title) return answer(std::unexpected(title.error()));
    auto body = app::optional_string_arg(args, command, "body");
    if (!body) return answer(std::unexpected(body.error()));
    // The notification is answered with null at once, since send_notification gives no result to
    // wait for.
    facilities.send_notification(*title, *body);
    answer(null_result());
}

void open_url_facility(ShellFacilities& facilities, std::string_view command, const Json& args, FacilityAnswer answer) {
    auto url = openable_url_arg(args, command);
    if (!url) return answer(std::unexpected(url.error()));
    facilities.open_url(*url, [answer = std::move(answer)](const std::expected<void, std::string>& done) {
        answer(from_void(done));
    });
}

}  // namespace

// Builds the JSON by hand in a fixed member order, with headers as a list of pairs so repeated
// names and their order survive. E.g. status 200, one header (Content-Type, text/plain) and body
// hi give {"status":200,"headers":[["Content-Type","text/plain"]],"body":"hi"}.
std::string http_response_json(const HttpResponse& response) {
    std::string out = "{\"status\":" + std::to_string(response.status) + ",\"headers\":[";
    bool first = true;
    for (const auto& [name, value] : response.headers) {
        // Commas go between pairs only, never before the first.
        if (!first) out += ',';
        first = false;
        out += '[';
        core::append_json_string(out, name);
        out += ',';
        core::append_json_string(out, value);
        out += ']';
    }
    out += "],\"body\":";
    core::append_json_string(out, response.body);
    out += '}';
    return out;
}

void run_shell_command(ShellFacilities& facilities, std::string_view label, std::string_view command,
                       const Json& args, FacilityAnswer answer) {
    // Without the prefix the name is empty, which matches no branch and ends in "not found"; e.g.
    // "shell:window.close" gives "window.close".
    const std::string_view name =
        command.starts_with(kShellCommandPrefix) ? command.substr(kShellCommandPrefix.size()) : std::string_view();
    // The window commands act on the window whose page sent the command and answer null without
    // waiting for the toolkit.
    if (name == "window.label") return answer(json_string(label));
    if (name == "window.minimize") return facilities.minimize_window(label), answer(null_result());
    if (name == "window.toggle_maximize") return facilities.toggle_maximize_window(label), answer(null_result());
    if (name == "window.close") return facilities.close_window(label), answer(null_result());
    if (name == "window.start_dragging") return facilities.start_dragging(label), answer(null_result());
    if (name == "http.get") return http_get_facility(facilities, command, args, std::move(answer));
    if (name == "clipboard.read_text") {
        return facilities.read_clipboard_text([answer = std::move(answer)](std::optional<std::string> text) {
            // A clipboard without text answers null rather than an error.
            answer(text ? json_string(*text) : null_result());
        });
    }
    if (name == "notification.send") return notification_facility(facilities, command, args, answer);
    if (name == "autostart.enable") return answer(from_void(facilities.enable_autostart()));
    if (name == "autostart.disable") return answer(from_void(facilities.disable_autostart()));
    if (name == "autostart.is_enabled") {
        auto enabled = facilities.autostart_enabled();
        if (!enabled) return answer(std::unexpected(enabled.error()));
        // The boolean is sent as the JSON literal true or false.
        return answer(std::string(*enabled ? "true" : "false"));
    }
    if (name == "opener.open_url") return open_url_facility(facilities, command, args, std::move(answer));
    if (name == "page.ready") {
        // Other windows get an error, so only the main window's page can trigger main_page_ready.
        if (label != app::kMainWindow) {
            return answer(std::unexpected(fmt::format("{} is honoured from the main window only", command)));
        }
        return facilities.main_page_ready(), answer(null_result());
    }
    // The message names the full command, prefix included.
    answer(std::unexpected(fmt::format("Command {} not found", command)));
}

}  // namespace tesmir::shell
