#include "src/shell/lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>

#include "src/backend/app_state.hpp"
#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "src/identity/app_identity.hpp"
#include "src/shell/global_shortcut.hpp"
#include "src/shell/gtk/gtk_app_handle.hpp"
#include "src/shell/rendering.hpp"
#include "src/shell/gtk/shell.hpp"
#include "src/shell/window_events.hpp"
#ifdef TESMIR_HAVE_TRAY
#include "src/tray/tray.hpp"
#include "src/tray/update_tray.hpp"
#endif
#ifdef TESMIR_HAVE_UPDATER
#include "src/updater/update_commands.hpp"
#include "src/updater/updater.hpp"
#endif

namespace tesmir::shell {
namespace {

// Both live for the whole run; the process ends without tearing them down.
std::unique_ptr<backend::AppState>& managed_state() {
    static auto* state = new std::unique_ptr<backend::AppState>();
    return *state;
}

GlobalShortcut& shortcut() {
    static auto* grab = new GlobalShortcut();
    return *grab;
}

bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) return true;
    }
    return false;
}

// --rendering=gpu|cpu: the benchmarks measure both ways on one machine.
std::optional<Rendering> rendering_requested(int argc, char** argv) {
    constexpr std::string_view kSwitch = "--rendering=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(kSwitch)) return parse_rendering(arg.substr(kSwitch.size()));
    }
    return std::nullopt;
}

// The data folder, made private before the web view can create it with the
// toolkit's modes. Set-up reports a folder of another user (make_backend).
std::optional<std::filesystem::path> private_data_dir() {
    auto dir = platform::app_data_dir(identity::kAppId);
    if (!dir || !platform::make_private_dir(*dir)) return std::nullopt;
    return std::move(*dir);
}

}  // namespace

std::expected<void, std::string> setup_app(Shell& shell) {
    // 1, 2: the backend, kept as the managed state.
    auto state = backend::make_backend();
    if (!state) return std::unexpected(state.error());
    managed_state() = std::move(*state);
    shell.set_state(managed_state().get());

    // 3: the tray icon and its animation.
#ifdef TESMIR_HAVE_TRAY
    auto tray = tray::create_tray(shell.handle(), managed_state().get());
    if (!tray) return std::unexpected(tray.error());
    shell.handle()->attach_tray(std::move(*tray));
#endif

    // 4: one update check in the background.
#ifdef TESMIR_HAVE_UPDATER
    updater::spawn_update_check([&shell](std::function<void()> task) { shell.pool().spawn(std::move(task)); },
                                shell.handle());
#endif

    // 5: the global shortcut.
    std::weak_ptr<GtkAppHandle> app = shell.handle();
    return shortcut().register_ctrl_shift_v([app](ShortcutState key) {
        if (auto handle = app.lock()) {
            on_toggle_shortcut(*handle, key == ShortcutState::Pressed ? KeyState::Pressed : KeyState::Released);
        }
    });
}

int run_app(int argc, char** argv, AppBuild build) {
    // The page's storage and the engine files hold the servers' credentials:
    // nothing this program or its web view creates is for other users.
    platform::keep_new_files_private();
    // What an engine leaves behind when it ends is handed to us, so the
    // backend can still find and stop it.
    platform::adopt_orphaned_descendants();
    // The facilities of the shell, in their order: single instance (the
    // application's name on the session bus), global shortcut (registered at
    // set-up), opener, HTTP, clipboard, notifications, process control,
    // updater and start at logon all live in the shell and its bridge.
    ShellOptions options;
    // A shipped program is not remote-controllable: only a test build reads the switch.
    options.automation = build.test_hooks && automation_requested(argc, argv);
    // A shipped program draws as the machine suggests.
    if (build.test_hooks) options.rendering = rendering_requested(argc, argv);
    options.console_to_stdout = build.test_hooks;
    options.data_dir = private_data_dir();
    auto token = platform::random_hex(32);
    if (!token) {
        std::fprintf(stderr, "error while running Tesmir: no secret for the page bridge: %s\n", token.error().text().c_str());
        return 1;
    }
    options.bridge_token = std::move(*token);
    // The global shortcut and the window placement need X11 (XWayland on a
    // Wayland desktop).
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        const auto display = platform::environment_variable("DISPLAY");
        std::fprintf(stderr, "error while running Tesmir: cannot open display %s\n",
                     display ? display->c_str() : "(DISPLAY is not set)");
        return 1;
    }
    // Leaked on purpose: worker and reader threads may still run when the
    // loop ends, and the process exits right after.
    auto* shell = new Shell(options);
#ifdef TESMIR_HAVE_TRAY
    tray::attach_tray_port(shell->command_context().ports);
#endif
#ifdef TESMIR_HAVE_UPDATER
    updater::attach_update_port(shell->command_context().ports);
#endif
    shell->set_setup_hook(setup_app);
    shell->set_second_instance_handler([shell](std::vector<std::string> args, std::string cwd) {
        on_second_instance(*shell->handle(), args, cwd);
    });
    return shell->run(argc, argv);
}

}  // namespace tesmir::shell
