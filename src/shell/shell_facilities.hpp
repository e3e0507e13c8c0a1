// The shell's own facilities, the page's "shell:" commands: which name is
// which facility, the checks of its arguments and the JSON of its answer. The
// toolkit side only carries a facility out (ShellFacilities).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "src/commands/commands.hpp"
#include "src/shell/http_get.hpp"

namespace tesmir::shell {

// Called exactly once per command, perhaps later (on the event loop).
using FacilityAnswer = std::function<void(app::InvokeResult)>;

// What the toolkit does for the facilities, for the window the page runs in.
// A `done` is called exactly once, perhaps later.
class ShellFacilities {
public:
    virtual ~ShellFacilities() = default;

    virtual void minimize_window(std::string_view label) = 0;
    virtual void toggle_maximize_window(std::string_view label) = 0;
    // A close request, like the window manager's.
    virtual void close_window(std::string_view label) = 0;
    virtual void start_dragging(std::string_view label) = 0;
    // Runs off the event loop; `done` on it.
    virtual void http_get(HttpRequest request,
                          std::function<void(std::expected<HttpResponse, std::string>)> done) = 0;
    // nullopt when the clipboard holds no text.
    virtual void read_clipboard_text(std::function<void(std::optional<std::string>)> done) = 0;
    virtual void send_notification(const std::string& title, const std::optional<std::string>& body) = 0;
    virtual std::expected<void, std::string> enable_autostart() = 0;
    virtual std::expected<void, std::string> disable_autostart() = 0;
    virtual std::expected<bool, std::string> autostart_enabled() = 0;
    // `url` has passed is_openable_url.
    virtual void open_url(const std::string& url, std::function<void(std::expected<void, std::string>)> done) = 0;
    // The main window's page has shown its start: the popup's page may load.
    virtual void main_page_ready() = 0;
};

// Answers the "shell:" command `command` (the prefix included) that the page
// of the window `label` sent with `args`: an unknown name gives
// "Command {command} not found"; "shell:page.ready" is honoured from the
// main window only.
void run_shell_command(ShellFacilities& facilities, std::string_view label, std::string_view command,
                       const core::Json& args, FacilityAnswer answer);

// {"status":…,"headers":[[name,value],…],"body":…}, members in this order.
[[nodiscard]] std::string http_response_json(const HttpResponse& response);

}  // namespace tesmir::shell
