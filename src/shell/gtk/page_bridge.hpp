// The shell's side of `window.__shell__`: every message a window's page posts
// is answered here, by the command dispatcher or by one of the shell's own
// "shell:" facilities.
#pragma once

#include <webkit2/webkit2.h>

namespace tesmir::shell {

class Shell;
struct ShellWindow;

// Registers the bridge's message handler on the window's content manager.
void attach_page_bridge(Shell& shell, ShellWindow& window, WebKitUserContentManager* content);

}  // namespace tesmir::shell
