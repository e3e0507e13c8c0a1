/*
 * Connects each window's WebKit content manager to the command layer. attach_page_bridge registers
 * a reply-capable message handler and routes its signal to on_message, which refuses pages other
 * than the shell's own, then parses the text with the run's token. Emitted events go back into the
 * shell; invokes go to handle_invoke, which runs shell-prefixed commands through
 * GtkShellFacilities, task-pool commands on a worker, and the rest inline. Each path ends in one
 * answer through a shared Reply, and results from other threads are posted to the event loop
 * before being answered.
 */
#include "src/shell/gtk/page_bridge.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "src/commands/commands.hpp"
#include "platform/folders.hpp"
#include "src/shell/autostart.hpp"
#include "src/shell/bridge_message.hpp"
#include "src/shell/bridge_script.hpp"
#include "src/shell/embedded_assets.hpp"
#include "src/shell/http_get.hpp"
#include "src/shell/page_policy.hpp"
#include "src/shell/shell_facilities.hpp"
#include "src/shell/window_events.hpp"
#include "src/shell/gtk/gtk_app_handle.hpp"
#include "src/shell/gtk/main_thread.hpp"
#include "src/shell/gtk/shell.hpp"

namespace tesmir::shell {
namespace {

// One message's answer, which may come later (task pool, clipboard, opener).
// Only ever used on the event-loop thread.
class Reply {
public:
    // Takes its own references, so the reply can be answered after the signal handler returns; the
    // destructor releases both.
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    // The result is rendered to text by bridge_reply and handed over as a JavaScript string; the
    // local reference is dropped once WebKit has it.
    void answer(app::InvokeResult result) {
        const auto text = bridge_reply(std::move(result));
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

using ReplyPtr = std::shared_ptr<Reply>;

// Holds the label rather than the window, so each message looks the window up again; a window that
// is gone then yields a refusal.
struct BridgeTarget {
    Shell* shell;
    std::string label;
};

// The application icon for the start-at-logon entry; empty when it cannot be unpacked.
const std::string& autostart_icon() {
    // Unpacked once on first use; a missing or corrupt icon leaves it empty for the rest of the
    // run.
    static const std::string png = [] {
        const PackedAsset* asset = find_asset(kIconAssets, "128x128.png");
        if (asset == nullptr) return std::string();
        auto data = decompress_asset(*asset);
        return data ? std::move(*data) : std::string();
    }();
    return png;
}

std::filesystem::path program_path() {
    auto path = platform::executable_path();
    // Falls back to the bare program name when the executable path is unknown.
    return path ? *path : std::filesystem::path("tesmir");
}

// Each facility on GTK, GIO and the shell's windows; what is asked and what
// is answered is decided by run_shell_command.
class GtkShellFacilities final : public ShellFacilities {
public:
    // Built on the stack for each shell command; none of its asynchronous work captures it, only
    // the request and the done callbacks.
    explicit GtkShellFacilities(Shell& shell) : shell_(shell) {}

    void minimize_window(std::string_view label) override { (void)shell_.minimize_window(label); }
    void toggle_maximize_window(std::string_view label) override { (void)shell_.toggle_maximize_window(label); }
    // Goes through on_window_event as a close request rather than closing the window directly.
    void close_window(std::string_view label) override {
        (void)on_window_event(*shell_.handle(), label, WindowEvent::CloseRequested);
    }
    void start_dragging(std::string_view label) override { (void)shell_.start_dragging(label); }

    void http_get(HttpRequest request, std::function<void(std::expected<HttpResponse, std::string>)> done) override {
        // Downloads never take every worker: an update command must find one.
        shell_.pool().spawn_limited([request = std::move(request), done = std::move(done)] {
            auto response = shell::http_get(request);
            // Posted so done runs on the event loop, not on the worker.
            post_to_main([done, response = std::move(response)] { done(response); });
        });
    }

    void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override {
        using Done = std::function<void(std::optional<std::string>)>;
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer data) {
                // Takes ownership of the heap callback allocated below and frees it after its one
                // call; a null text, when the clipboard holds none, becomes nullopt.
                std::unique_ptr<Done> owned(static_cast<Done*>(data));
                (*owned)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
            },
            new Done(std::move(done)));
    }

    void send_notification(const std::string& title, const std::optional<std::string>& body) override {
        GNotification* notification = g_notification_new(title.c_str());
        if (body) g_notification_set_body(notification, body->c_str());
        // With a null id the notification cannot later be withdrawn.
        g_application_send_notification(G_APPLICATION(shell_.application()), nullptr, notification);
        g_object_unref(notification);
    }

    std::expected<void, std::string> enable_autostart() override {
        return shell::enable_autostart(program_path(), autostart_icon());
    }
    std::expected<void, std::string> disable_autostart() override { return shell::disable_autostart(); }
    std::expected<bool, std::string> autostart_enabled() override { return shell::autostart_enabled(); }

    void open_url(const std::string& url, std::function<void(std::expected<void, std::string>)> done) override {
        using Done = std::function<void(std::expected<void, std::string>)>;
        g_app_info_launch_default_for_uri_async(
            url.c_str(), nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Done> owned(static_cast<Done*>(data));
                GError* error = nullptr;
                if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*owned)({});
                // A failure without a GError still answers, with a fixed text.
                std::string text = error != nullptr ? error->message : "cannot open the address";
                g_clear_error(&error);
                (*owned)(std::unexpected(std::move(text)));
            },
            new Done(std::move(done)));
    }

    void main_page_ready() override { shell_.main_page_ready(); }

private:
    Shell& shell_;
};

void handle_invoke(Shell& shell, const std::string& label, InvokeMessage invoke, const ReplyPtr& reply) {
    // Shell-prefixed commands are decided by run_shell_command; its answer may come later, through
    // the facilities' callbacks.
    if (invoke.cmd.starts_with(kShellCommandPrefix)) {
        GtkShellFacilities facilities(shell);
        return run_shell_command(facilities, label, invoke.cmd, invoke.args,
                                 [reply](app::InvokeResult result) { reply->answer(std::move(result)); });
    }
    if (app::runs_on_task_pool(invoke.cmd)) {
        app::CommandContext context = shell.command_context();
        // The context is copied for the worker, and the shared Reply keeps the WebKit reply alive
        // until the answer, which is posted back because Reply is only used on the event loop.
        shell.pool().spawn([context, invoke = std::move(invoke), reply]() mutable {
            auto result = app::invoke_handler(context, invoke.cmd, invoke.args);
            post_to_main([reply, result = std::move(result)] { reply->answer(result); });
        });
        return;
    }
    // Any other command runs inline and is answered before the signal returns.
    reply->answer(app::invoke_handler(shell.command_context(), invoke.cmd, invoke.args));
}

// Returns TRUE on every path, since each one answers the reply, now or later.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto* target = static_cast<BridgeTarget*>(data);
    auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
    ShellWindow* window = target->shell->find_window(target->label);
    // No window for the label means no URI, and so a refusal.
    const char* uri = window != nullptr ? webkit_web_view_get_uri(window->view) : nullptr;
    // Only the shell's own page may use the bridge: its address here, and
    // the run's token (which no other frame holds) in the message.
    if (uri == nullptr || !is_own_page_uri(uri)) {
        reply->answer(std::unexpected(std::string(kBridgeRefusal)));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        reply->answer(std::unexpected(std::string("invalid bridge message: expected a string")));
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    // A failed conversion is parsed as empty text rather than skipped.
    auto message = parse_bridge_message(text != nullptr ? text : "", target->shell->bridge_token());
    g_free(text);
    if (!message) {
        reply->answer(std::unexpected(message.error()));
        return TRUE;
    }
    if (auto* emit = std::get_if<EmitMessage>(&*message)) {
        target->shell->emit(emit->event, emit->payload);
        // An emit is answered at once with the JSON null.
        reply->answer(std::string("null"));
        return TRUE;
    }
    handle_invoke(*target->shell, target->label, std::move(std::get<InvokeMessage>(*message)), reply);
    return TRUE;
}

}  // namespace

void attach_page_bridge(Shell& shell, ShellWindow& window, WebKitUserContentManager* content) {
    // A null world name registers the handler in the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    auto* target = new BridgeTarget{&shell, window.label};
    // The detail names this handler, so messages to other handlers never reach on_message; the
    // target is deleted by the destroy notify when the handler is disconnected.
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), target,
                          [](gpointer d, GClosure*) { delete static_cast<BridgeTarget*>(d); },
                          static_cast<GConnectFlags>(0));
}

}  // namespace tesmir::shell
