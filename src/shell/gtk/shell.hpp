// The window shell on GTK 3 and WebKitGTK: the application (single instance
// on the session bus), the two frameless transparent windows with their web
// views, the page served from memory, and the window operations the app
// handle and the bridge use. Everything here runs on the event-loop thread
// unless a comment says otherwise.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/app_handle.hpp"
#include "src/commands/commands.hpp"
#include "src/shell/event_queue.hpp"
#include "src/shell/quit_wait.hpp"
#include "src/shell/rendering.hpp"
#include "src/shell/task_pool.hpp"
#include "src/shell/window_events.hpp"
#include "src/shell/gtk/window_setup.hpp"

namespace tesmir::backend {
struct AppState;
}

namespace tesmir::shell {

class GtkAppHandle;

struct ShellWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Whether the page has been asked to load (the popup's waits for the
    // main window's, or for being shown).
    bool page_requested = false;
    // The page's copy of the window's backing, given again at every load.
    WebKitUserScript* backing_script = nullptr;
};

struct ShellOptions {
    // Lets WebKitWebDriver drive the main window (test builds only).
    bool automation = false;
    // Draw as said instead of as the machine suggests (test builds only: the
    // benchmarks measure both ways).
    std::optional<Rendering> rendering;
    // Writes the page's console messages to standard output (test builds only).
    bool console_to_stdout = false;
    // The program's private data folder, made before any web view exists; the
    // page's storage goes below it. Without one the page keeps its storage in
    // memory only.
    std::optional<std::filesystem::path> data_dir;
    // The run's secret that every bridge message must carry; only the script
    // injected into each window's top frame holds it.
    std::string bridge_token;
};

class Shell {
public:
    using SetupHook = std::function<std::expected<void, std::string>(Shell&)>;
    using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

    explicit Shell(ShellOptions options);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    void set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }
    void set_second_instance_handler(SecondInstanceHandler handler) { second_instance_ = std::move(handler); }

    // Runs the application; answers the process exit code. A second launch
    // hands its arguments to the first instance and answers 0 without
    // creating windows.
    int run(int argc, char** argv);

    [[nodiscard]] const std::shared_ptr<GtkAppHandle>& handle() const { return handle_; }
    [[nodiscard]] const std::string& bridge_token() const { return options_.bridge_token; }
    [[nodiscard]] app::CommandContext& command_context() { return context_; }
    void set_state(backend::AppState* state) { context_.state = state; }
    // Any thread.
    [[nodiscard]] TaskPool& pool() { return pool_; }
    [[nodiscard]] GtkApplication* application() const { return application_; }

    [[nodiscard]] ShellWindow* find_window(std::string_view label);

    // The main page has shown its start (its splash): the popup's page loads
    // now, unless the popup was shown, and so loaded, before.
    void main_page_ready();

    // The event, to every window's page, soon and in order; any thread. Under
    // a flood the queue drops what the pages cannot take (EventQueue).
    void emit(std::string_view event, std::string_view payload);
    // Hands the next batch of events to every page; the batch after it goes
    // once each page has run this one, and not before kBatchInterval.
    void deliver_queued_events();

    bool show_window(std::string_view label);
    bool hide_window(std::string_view label);
    bool unminimize_window(std::string_view label);
    bool minimize_window(std::string_view label);
    bool toggle_maximize_window(std::string_view label);
    bool focus_window(std::string_view label);
    bool start_dragging(std::string_view label);
    bool set_window_position(std::string_view label, app::WindowPosition position);
    [[nodiscard]] std::optional<bool> is_window_visible(std::string_view label);
    [[nodiscard]] std::optional<double> window_scale_factor(std::string_view label);

    // Ends the event loop with `code`: the windows hide at once, and the loop
    // ends once the pages' writes under way have settled and what they last
    // wrote to local storage is committed (bounded, see QuitWait). A second
    // request while one runs changes nothing.
    void request_exit(int code);

private:
    static void on_startup(GApplication* application, gpointer self);
    static int on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer self);

    void create_context();
    ShellWindow& create_window(const WindowConfig& config, WebKitWebView* related);
    void load_page(ShellWindow& window);
    // A compositing manager came or went: every page learns its new backing.
    static void on_composited_changed(GdkScreen* screen, gpointer self);
    void apply_backing(ShellWindow& window, WindowBacking backing);
    static void on_page_settled(GObject* view, GAsyncResult* result, gpointer self);
    // The wait for the pages is over: the last wait, for local storage.
    void after_pages();
    // SIGTERM and SIGINT quit as the tray's exit does; a second one ends the loop at once.
    static gboolean on_terminate_signal(gpointer self);

    ShellOptions options_;
    Rendering rendering_ = Rendering::Cpu;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, ShellWindow, std::less<>> windows_;
    std::shared_ptr<GtkAppHandle> handle_;
    app::CommandContext context_;
    TaskPool pool_{4, 3};
    EventQueue events_;
    // Told to batches still running in a page that the shell is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SetupHook setup_;
    SecondInstanceHandler second_instance_;
    std::optional<int> exit_code_;
    std::optional<QuitWait> quit_wait_;
    bool pages_waited_ = false;
};

}  // namespace tesmir::shell
