#include "src/shell/gtk/shell.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include "src/backend/app_state.hpp"
#include "platform/private_files.hpp"
#include "platform/termination_signals.hpp"
#include "src/commands/app_actions.hpp"
#include "src/identity/app_identity.hpp"
#include "src/shell/bridge_message.hpp"
#include "src/shell/bridge_script.hpp"
#include "src/shell/gtk/gtk_app_handle.hpp"
#include "src/shell/gtk/main_thread.hpp"
#include "src/shell/gtk/page_bridge.hpp"
#include "src/shell/gtk/page_scheme.hpp"
#include "src/shell/page_policy.hpp"

namespace tesmir::shell {
namespace {

constexpr const char* kTitle = "Tesmir";

// Asked of each page before the program ends: it settles once the page's
// writes are complete and answers how many milliseconds ago it last wrote to
// local storage (null when it never did). A page without it writes nothing.
constexpr const char* kPageWritesSettled =
    "return window.__pageWritesSettled__ ? await window.__pageWritesSettled__() : null;";

struct WindowSignalData {
    Shell* shell;
    std::string label;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    return on_window_event(*d->shell->handle(), d->label, WindowEvent::CloseRequested) ? TRUE : FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    (void)on_window_event(*d->shell->handle(), d->label, WindowEvent::FocusLost);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    (void)on_window_event(*d->shell->handle(), d->label, WindowEvent::FocusGained);
    return FALSE;
}

// The page decides everything about its own look; the toolkit's menu would
// only offer reload and navigation, so it is kept for text fields alone.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto* main = shell->find_window("main");
    return main != nullptr ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kTitle);
    webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor, identity::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

Shell::Shell(ShellOptions options) : options_(options) {
    rendering_ = options_.rendering.value_or(choose_rendering(probe_display_facts()));
    application_ = gtk_application_new(std::string(identity::kAppId).c_str(),
                                       G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application_, "startup", G_CALLBACK(&Shell::on_startup), this);
    g_signal_connect(application_, "command-line", G_CALLBACK(&Shell::on_command_line), this);
    handle_ = std::make_shared<GtkAppHandle>(*this);
    context_.app = handle_;
}

Shell::~Shell() {
    *alive_ = false;
    if (application_ != nullptr) g_object_unref(application_);
}

int Shell::run(int argc, char** argv) {
    int status = g_application_run(G_APPLICATION(application_), argc, argv);
    return exit_code_.value_or(status);
}

void Shell::on_startup(GApplication* application, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Hidden windows must not end the program: only quit_app, the tray's
    // exit item and an update do.
    g_application_hold(application);
    for (int number : platform::kTerminationSignals) g_unix_signal_add(number, &Shell::on_terminate_signal, self);
    self->create_context();
    ShellWindow& main = self->create_window(kMainWindowConfig, nullptr);
    // The main page's web process starts first: a view related to one whose
    // process is not yet asked for waits for it to come up.
    self->load_page(main);
    // One web process for both pages: the popup's view is related to the
    // main window's.
    self->create_window(kTrayWindowConfig, main.view);
    g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(main.window)), "composited-changed",
                     G_CALLBACK(&Shell::on_composited_changed), self);
    if (self->setup_) {
        auto done = self->setup_(*self);
        if (!done) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", done.error().c_str());
            std::fflush(stderr);
            // Threads of the steps already taken (the tray's animation) may
            // be running; nothing is torn down under them.
            std::_Exit(1);
        }
    }
}

int Shell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (!g_application_command_line_get_is_remote(line)) return 0;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    if (self->second_instance_) self->second_instance_(std::move(args), cwd != nullptr ? cwd : "");
    return 0;
}

void Shell::create_context() {
    WebKitWebsiteDataManager* data_manager = nullptr;
    // The page's local storage is the user's data: it lives in the
    // application's own private folder, not in a folder shared by every
    // WebKit program, and nowhere at all when that folder is not usable.
    if (options_.data_dir) {
        auto base = (*options_.data_dir / "webview").string();
        auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / std::string(identity::kAppId);
        auto cache = cache_dir.string();
        // A cache folder that is not ours is left to WebKit's own default.
        const bool own_cache = platform::make_private_dir(cache_dir).has_value();
        data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                       own_cache ? "base-cache-directory" : nullptr, cache.c_str(),
                                                       nullptr);
    } else {
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const std::string scheme(kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    register_page_scheme(web_context_, this);

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

ShellWindow& Shell::create_window(const WindowConfig& config, WebKitWebView* related) {
    ShellWindow record;
    record.label = std::string(config.label);

    GtkWidget* window = gtk_application_window_new(application_);
    record.window = GTK_WINDOW(window);
    configure_window(record.window, config, kTitle);
    if (auto icon = application_icon()) gtk_window_set_icon(record.window, icon);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& script : {bridge_script(options_.bridge_token), window_label_script(config.label)}) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    WebKitSettings* settings = new_view_settings(rendering_);
    if (options_.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    const bool automated = options_.automation && config.label == "main";
    // A related view shares the web process of the view it names; it takes
    // its context from it.
    auto* view = related != nullptr
                     ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                    "user-content-manager", content, "settings", settings,
                                                    "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr))
                     : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                    "user-content-manager", content, "settings", settings,
                                                    "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    record.view = view;
    // No background of the view's own: the window stays transparent.
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);

    auto [it, inserted] = windows_.insert_or_assign(record.label, record);
    (void)inserted;
    attach_page_bridge(*this, it->second, content);
    apply_backing(it->second, screen_backing(GTK_WIDGET(record.window)));
    install_navigation_policy(view);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);

    auto* data = new WindowSignalData{this, record.label};
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), data,
                          [](gpointer d, GClosure*) { delete static_cast<WindowSignalData*>(d); },
                          static_cast<GConnectFlags>(0));
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), data);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), data);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (config.visible) gtk_widget_show(window);
    return it->second;
}

void Shell::load_page(ShellWindow& window) {
    if (window.page_requested) return;
    window.page_requested = true;
    webkit_web_view_load_uri(window.view, std::string(kPageUrl).c_str());
}

// The popup's page shares the main page's web process; loaded alongside, it
// would hold back the main window's first paint and its splash. It loads once
// the main page says its splash has run, or at once when the popup is shown
// before that.
void Shell::main_page_ready() {
    if (auto* tray = find_window(kTrayWindowConfig.label)) load_page(*tray);
}

void Shell::apply_backing(ShellWindow& window, WindowBacking backing) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view);
    if (window.backing_script != nullptr) {
        webkit_user_content_manager_remove_script(content, window.backing_script);
        webkit_user_script_unref(window.backing_script);
    }
    const std::string script = backing_script(backing);
    window.backing_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, window.backing_script);
    // A page already loaded learns it now.
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Shell::on_composited_changed(GdkScreen*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    for (auto& [label, record] : self->windows_) self->apply_backing(record, screen_backing(GTK_WIDGET(record.window)));
}

ShellWindow* Shell::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

void Shell::emit(std::string_view event, std::string_view payload) {
    if (events_.push(event, payload)) post_to_main([this] { deliver_queued_events(); });
}

namespace {

// Batches leave at most this often, so a flood costs the pages a bounded
// share of their time (and their script engine a bounded amount of garbage)
// however fast they could take it; a lone event still goes at once.
constexpr auto kBatchInterval = std::chrono::milliseconds(50);

// One batch of events on its way through the pages.
struct EventFlight {
    Shell* shell;
    std::shared_ptr<bool> alive;
    std::size_t pages_left;
    std::chrono::steady_clock::time_point started;
};

void next_batch_after(Shell* shell, const std::shared_ptr<bool>& alive, std::chrono::steady_clock::time_point started) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(started + kBatchInterval - std::chrono::steady_clock::now());
    auto* boxed = new std::pair<Shell*, std::shared_ptr<bool>>(shell, alive);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)),
        [](gpointer data) -> gboolean {
            auto* target = static_cast<std::pair<Shell*, std::shared_ptr<bool>>*>(data);
            if (*target->second) target->first->deliver_queued_events();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::pair<Shell*, std::shared_ptr<bool>>*>(data); });
}

}  // namespace

void Shell::deliver_queued_events() {
    for (;;) {
        auto batch = events_.take_batch();
        if (batch.empty()) return;
        if (windows_.empty()) continue;  // no page to tell yet
        const std::string script = event_batch_script(batch);
        auto flight = std::make_shared<EventFlight>(EventFlight{this, alive_, windows_.size(), std::chrono::steady_clock::now()});
        for (auto& [label, record] : windows_) {
            webkit_web_view_evaluate_javascript(
                record.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                [](GObject* view, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<EventFlight>> owned(static_cast<std::shared_ptr<EventFlight>*>(data));
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                    if (value != nullptr) g_object_unref(value);
                    g_clear_error(&error);
                    EventFlight& done = **owned;
                    if (--done.pages_left == 0 && *done.alive) next_batch_after(done.shell, done.alive, done.started);
                },
                new std::shared_ptr<EventFlight>(flight));
        }
        return;
    }
}

bool Shell::show_window(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    load_page(*w);
    gtk_widget_show(GTK_WIDGET(w->window));
    return true;
}

bool Shell::hide_window(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    gtk_widget_hide(GTK_WIDGET(w->window));
    return true;
}

bool Shell::unminimize_window(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    gtk_window_deiconify(w->window);
    return true;
}

bool Shell::minimize_window(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    gtk_window_iconify(w->window);
    return true;
}

bool Shell::toggle_maximize_window(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    if (gtk_window_is_maximized(w->window)) {
        gtk_window_unmaximize(w->window);
    } else {
        gtk_window_maximize(w->window);
    }
    return true;
}

bool Shell::focus_window(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w->window));
    // Window managers refuse focus to a request without a recent user time;
    // the server's own time stands in for the event we do not have.
    guint32 time = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                       ? gdk_x11_get_server_time(gdk_window)
                       : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w->window, time);
    return true;
}

bool Shell::start_dragging(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer == nullptr) return false;
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w->window, 1, x, y, GDK_CURRENT_TIME);
    return true;
}

bool Shell::set_window_position(std::string_view label, app::WindowPosition position) {
    auto* w = find_window(label);
    if (w == nullptr) return false;
    // GTK places windows in logical pixels.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    if (scale < 1) scale = 1;
    gtk_window_move(w->window, position.x / scale, position.y / scale);
    return true;
}

std::optional<bool> Shell::is_window_visible(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE;
}

std::optional<double> Shell::window_scale_factor(std::string_view label) {
    auto* w = find_window(label);
    if (w == nullptr) return std::nullopt;
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
}

void Shell::request_exit(int code) {
    if (quit_wait_) return;
    exit_code_ = code;
    std::vector<WebKitWebView*> pages;
    for (auto& [label, record] : windows_) {
        if (record.page_requested) pages.push_back(record.view);
    }
    quit_wait_.emplace(pages.size(), QuitWait::Clock::now());
    for (auto* view : pages) {
        webkit_web_view_call_async_javascript_function(view, kPageWritesSettled, -1, nullptr, nullptr, nullptr, nullptr,
                                                       &Shell::on_page_settled, this);
    }
    g_timeout_add(static_cast<guint>(QuitWait::kPageLimit.count()),
                  [](gpointer self) -> gboolean {
                      static_cast<Shell*>(self)->after_pages();
                      return G_SOURCE_REMOVE;
                  },
                  this);
    if (pages.empty()) after_pages();
}

void Shell::on_page_settled(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::optional<QuitWait::Ms> since;
    if (error != nullptr) {
        // A page that could not tell may have written just now.
        since = QuitWait::Ms{0};
        g_error_free(error);
    } else if (value != nullptr && jsc_value_is_number(value)) {
        const double ms = jsc_value_to_double(value);
        since = std::isfinite(ms) ? QuitWait::Ms{std::llround(ms)} : QuitWait::Ms{0};
    }
    if (value != nullptr) g_object_unref(value);
    if (self->quit_wait_ && self->quit_wait_->page_settled(since, QuitWait::Clock::now())) self->after_pages();
}

void Shell::after_pages() {
    if (pages_waited_ || !quit_wait_) return;
    pages_waited_ = true;
    // Shown pages settle as quickly as they can; the windows go once they have.
    for (auto& [label, record] : windows_) gtk_widget_hide(GTK_WIDGET(record.window));
    const auto wait = quit_wait_->storage_wait(QuitWait::Clock::now());
    g_timeout_add(static_cast<guint>(wait.count()),
                  [](gpointer self) -> gboolean {
                      g_application_quit(G_APPLICATION(static_cast<Shell*>(self)->application_));
                      return G_SOURCE_REMOVE;
                  },
                  this);
}

gboolean Shell::on_terminate_signal(gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->quit_wait_) {
        g_application_quit(G_APPLICATION(self->application_));
    } else {
        app::disconnect_and_exit(self->handle_.get(), self->context_.state);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace tesmir::shell
