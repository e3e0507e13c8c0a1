/*
 * Brings the main window forward and runs the exit that disconnects first; both ignore every
 * window or backend failure they meet.
 */
#include "src/commands/app_actions.hpp"

#include "src/backend/app_state.hpp"

namespace tesmir::app {

void show_main_window(AppHandle& app) {
    if (app.has_window(kTrayWindow)) (void)app.hide_window(kTrayWindow);
    if (app.has_window(kMainWindow)) {
        (void)app.show_window(kMainWindow);
        (void)app.unminimize_window(kMainWindow);
        (void)app.focus_window(kMainWindow);
    }
}

void disconnect_and_exit(AppHandle* app, backend::AppState* state) {
    if (state != nullptr) {
        try {
            auto guard = state->backend.lock();
            if (guard && **guard) (void)(**guard)->disconnect();
        } catch (...) {
            // The guard has poisoned the lock while unwinding; we leave anyway.
        }
    }
    // Reached even when the disconnect threw, because the catch above swallows it.
    if (app != nullptr) app->exit(0);
}

}  // namespace tesmir::app
