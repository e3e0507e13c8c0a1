// Start-up and set-up of the desktop application.
#pragma once

#include <expected>
#include <string>

namespace tesmir::shell {

class Shell;

// What a build of the program lets its command line and its page do beyond
// the program's own work.
struct AppBuild {
    // Test builds only: "--automation" hands the main window to
    // WebKitWebDriver, and the page's console goes to standard output.
    bool test_hooks = false;
};

// Builds the shell with its facilities and runs its event loop; answers the
// exit code once the loop has ended. A second launch answers 0 at once.
[[nodiscard]] int run_app(int argc, char** argv, AppBuild build = {});

// The set-up hook, run once the windows exist: the backend, the tray, the
// update check and the global shortcut, in this order; the first failure ends
// it.
[[nodiscard]] std::expected<void, std::string> setup_app(Shell& shell);

}  // namespace tesmir::shell
