#include "src/shell/gtk/page_bridge.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "src/commands/args.hpp"
#include "src/commands/commands.hpp"
#include "platform/folders.hpp"
#include "src/shell/autostart.hpp"
#include "src/shell/bridge_message.hpp"
#include "src/shell/bridge_script.hpp"
#include "src/shell/embedded_assets.hpp"
#include "src/shell/gtk/gtk_app_handle.hpp"
#include "src/shell/http_get.hpp"
#include "src/shell/gtk/main_thread.hpp"
#include "src/shell/page_policy.hpp"
#include "src/shell/gtk/shell.hpp"

namespace tesmir::shell {
namespace {

using core::Json;

// One message's answer, which may come later (task pool, clipboard, opener).
// Only ever used on the event-loop thread.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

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

struct BridgeTarget {
    Shell* shell;
    std::string label;
};

app::InvokeResult null_result() { return std::string("null"); }

app::InvokeResult json_string(std::string_view text) {
    std::string out;
    core::append_json_string(out, text);
    return out;
}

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

std::string http_response_json(const HttpResponse& response) {
    std::string out = "{\"status\":" + std::to_string(response.status) + ",\"headers\":[";
    bool first = true;
    for (const auto& [name, value] : response.headers) {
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

// The application icon for the start-at-logon entry; empty when it cannot be unpacked.
const std::string& autostart_icon() {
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
    return path ? *path : std::filesystem::path("tesmir");
}

void http_get_facility(Shell& shell, std::string_view command, const Json& args, const ReplyPtr& reply) {
    auto url = app::string_arg(args, command, "url");
    if (!url) return reply->answer(std::unexpected(url.error()));
    auto headers = header_list_arg(args, command);
    if (!headers) return reply->answer(std::unexpected(headers.error()));
    // Everything the page may fetch (http and https only) is checked before
    // the transfer starts.
    if (!is_openable_url(*url)) return reply->answer(std::unexpected(fmt::format("url not allowed: {}", *url)));
    HttpRequest request{std::move(*url), std::move(*headers)};
    // Downloads never take every worker: an update command must find one.
    shell.pool().spawn_limited([request = std::move(request), reply] {
        auto response = http_get(request);
        app::InvokeResult result = response ? app::InvokeResult(http_response_json(*response))
                                            : app::InvokeResult(std::unexpected(response.error()));
        post_to_main([reply, result = std::move(result)] { reply->answer(result); });
    });
}

void read_clipboard(const ReplyPtr& reply) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto* boxed = new ReplyPtr(reply);
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<ReplyPtr> owned(static_cast<ReplyPtr*>(data));
            (*owned)->answer(text != nullptr ? json_string(text) : null_result());
        },
        boxed);
}

void open_url(const Json& args, std::string_view command, const ReplyPtr& reply) {
    auto url = app::string_arg(args, command, "url");
    if (!url) return reply->answer(std::unexpected(url.error()));
    if (!is_openable_url(*url)) return reply->answer(std::unexpected(fmt::format("url not allowed: {}", *url)));
    auto* boxed = new ReplyPtr(reply);
    g_app_info_launch_default_for_uri_async(
        url->c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ReplyPtr> owned(static_cast<ReplyPtr*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*owned)->answer(null_result());
            } else {
                std::string text = error != nullptr ? error->message : "cannot open the address";
                g_clear_error(&error);
                (*owned)->answer(std::unexpected(std::move(text)));
            }
        },
        boxed);
}

app::InvokeResult from_void(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return null_result();
}

void shell_facility(Shell& shell, const std::string& label, const std::string& command, const Json& args,
                    const ReplyPtr& reply) {
    const std::string_view name = std::string_view(command).substr(kShellCommandPrefix.size());
    if (name == "window.label") return reply->answer(json_string(label));
    if (name == "window.minimize") return reply->answer((shell.minimize_window(label), null_result()));
    if (name == "window.toggle_maximize") return reply->answer((shell.toggle_maximize_window(label), null_result()));
    if (name == "window.close") {
        // A close request, like the window manager's: the window hides.
        (void)on_window_event(*shell.handle(), label, WindowEvent::CloseRequested);
        return reply->answer(null_result());
    }
    if (name == "window.start_dragging") return reply->answer((shell.start_dragging(label), null_result()));
    if (name == "http.get") return http_get_facility(shell, command, args, reply);
    if (name == "clipboard.read_text") return read_clipboard(reply);
    if (name == "notification.send") {
        auto title = app::string_arg(args, command, "title");
        if (!title) return reply->answer(std::unexpected(title.error()));
        auto body = app::optional_string_arg(args, command, "body");
        if (!body) return reply->answer(std::unexpected(body.error()));
        GNotification* notification = g_notification_new(title->c_str());
        if (*body) g_notification_set_body(notification, (*body)->c_str());
        g_application_send_notification(G_APPLICATION(shell.application()), nullptr, notification);
        g_object_unref(notification);
        return reply->answer(null_result());
    }
    if (name == "autostart.enable") return reply->answer(from_void(enable_autostart(program_path(), autostart_icon())));
    if (name == "autostart.disable") return reply->answer(from_void(disable_autostart()));
    if (name == "autostart.is_enabled") {
        auto enabled = autostart_enabled();
        if (!enabled) return reply->answer(std::unexpected(enabled.error()));
        return reply->answer(std::string(*enabled ? "true" : "false"));
    }
    if (name == "opener.open_url") return open_url(args, command, reply);
    reply->answer(std::unexpected(fmt::format("Command {} not found", command)));
}

void handle_invoke(Shell& shell, const std::string& label, InvokeMessage invoke, const ReplyPtr& reply) {
    if (invoke.cmd.starts_with(kShellCommandPrefix)) return shell_facility(shell, label, invoke.cmd, invoke.args, reply);
    if (app::runs_on_task_pool(invoke.cmd)) {
        app::CommandContext context = shell.command_context();
        shell.pool().spawn([context, invoke = std::move(invoke), reply]() mutable {
            auto result = app::invoke_handler(context, invoke.cmd, invoke.args);
            post_to_main([reply, result = std::move(result)] { reply->answer(result); });
        });
        return;
    }
    reply->answer(app::invoke_handler(shell.command_context(), invoke.cmd, invoke.args));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto* target = static_cast<BridgeTarget*>(data);
    auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
    ShellWindow* window = target->shell->find_window(target->label);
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
    auto message = parse_bridge_message(text != nullptr ? text : "", target->shell->bridge_token());
    g_free(text);
    if (!message) {
        reply->answer(std::unexpected(message.error()));
        return TRUE;
    }
    if (auto* emit = std::get_if<EmitMessage>(&*message)) {
        target->shell->emit(emit->event, emit->payload);
        reply->answer(null_result());
        return TRUE;
    }
    handle_invoke(*target->shell, target->label, std::move(std::get<InvokeMessage>(*message)), reply);
    return TRUE;
}

}  // namespace

void attach_page_bridge(Shell& shell, ShellWindow& window, WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    auto* target = new BridgeTarget{&shell, window.label};
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), target,
                          [](gpointer d, GClosure*) { delete static_cast<BridgeTarget*>(d); },
                          static_cast<GConnectFlags>(0));
}

}  // namespace tesmir::shell
