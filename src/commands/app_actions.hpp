// What the commands, the tray menu, the tray icon and a second launch all do
// to the application: bring the main window forward, and leave.
#pragma once

#include <string_view>

#include "src/app_handle.hpp"

namespace tesmir::backend {
struct AppState;
}

namespace tesmir::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayWindow = "tray";

// Hides the popup, then shows, restores and focuses the main window. Every
// failure is ignored.
void show_main_window(AppHandle& app);

// The one exit path that disconnects first: takes the backend lock and
// disconnects, dropping the result, unless the lock is poisoned or there is
// no state; then asks the shell to exit with 0. Nothing that happens inside
// keeps the program from exiting.
void disconnect_and_exit(AppHandle* app, backend::AppState* state);

}  // namespace tesmir::app
