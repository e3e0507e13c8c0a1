// Serving the embedded page on the shell's own scheme, and keeping the web
// views on it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

namespace tesmir::shell {

class Shell;

// Answers every request of the page scheme from the embedded files, with its
// content type and the content security policy.
void register_page_scheme(WebKitWebContext* context, Shell* shell);

// Navigation only within the page's own origin; no new windows.
void install_navigation_policy(WebKitWebView* view);

// The application icon from the embedded icons, or nullptr. Kept for the run.
[[nodiscard]] GdkPixbuf* application_icon();

}  // namespace tesmir::shell
