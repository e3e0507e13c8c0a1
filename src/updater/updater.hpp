// Signed updates: the check at start, check_update and install_update.
#pragma once

#include <memory>

#include "src/app_handle.hpp"

namespace tesmir::updater {

// Starts the background update check of every start; returns at once.
void spawn_update_check(std::shared_ptr<app::AppHandle> app);

}  // namespace tesmir::updater
