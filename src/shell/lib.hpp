// Start-up and set-up of the desktop application.
#pragma once

#include <expected>
#include <string>

namespace tesmir::shell {

class Shell;

// Builds the shell with its facilities and runs its event loop; answers the
// exit code once the loop has ended. A second launch answers 0 at once.
[[nodiscard]] int run_app(int argc, char** argv);

// The set-up hook, run once the windows exist: the backend, the tray, the
// update check and the global shortcut, in this order; the first failure ends
// it.
[[nodiscard]] std::expected<void, std::string> setup_app(Shell& shell);

}  // namespace tesmir::shell
