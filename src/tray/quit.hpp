// Leaving the program from the tray menu or the page: the one exit path that
// disconnects first.
#pragma once

#include "src/app_handle.hpp"

namespace tesmir::backend {
struct AppState;
}

namespace tesmir::tray {

// Takes the backend lock and disconnects, dropping the result, unless the
// lock is poisoned or there is no state; then asks the shell to exit with 0.
// Nothing that happens inside keeps the program from exiting.
void disconnect_and_exit(app::AppHandle* app, backend::AppState* state);

}  // namespace tesmir::tray
