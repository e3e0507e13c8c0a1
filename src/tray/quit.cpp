#include "src/tray/quit.hpp"

#include "src/backend/app_state.hpp"

namespace tesmir::tray {

void disconnect_and_exit(app::AppHandle* app, backend::AppState* state) {
    if (state != nullptr) {
        try {
            auto guard = state->backend.lock();
            if (guard && **guard) (void)(**guard)->disconnect();
        } catch (...) {
            // The guard has poisoned the lock while unwinding; we leave anyway.
        }
    }
    if (app != nullptr) app->exit(0);
}

}  // namespace tesmir::tray
