/*
 * Serves the embedded page over the shell's own URI scheme and keeps web views on that origin.
 * Each scheme request is checked against the page's origin, mapped to a packed asset, decompressed
 * and answered through finish with fixed security and caching headers; a failure becomes a 403,
 * 404 or 500 reply instead. The navigation policy lets views load only their own origin and
 * refuses every new window. The application icon is decoded from the embedded icons once and
 * reused.
 */
#include "src/shell/gtk/page_scheme.hpp"

#include <string>

#include <libsoup/soup.h>

#include "src/shell/embedded_assets.hpp"
#include "src/shell/page_policy.hpp"

namespace tesmir::shell {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            std::string_view content_type) {
    // The size is read before the body is copied. The stream holds its own duplicate, so body may
    // be destroyed once finish returns.
    const auto size = static_cast<gint64>(body.size());
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy(content_security_policy());
    // With headers of its own the response takes its type from them.
    soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_own_page_uri(uri)) {
        // Refused before any lookup, so a URI outside the page's origin never reaches the asset
        // table.
        finish(request, 403, "Forbidden", "", "text/plain; charset=utf-8");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null path is treated as empty. When asset_path_for_request rejects a path, it ends at the
    // 404 below.
    auto asset_path = asset_path_for_request(path != nullptr ? path : "");
    const PackedAsset* asset = asset_path ? find_asset(kPageAssets, *asset_path) : nullptr;
    if (asset == nullptr) {
        finish(request, 404, "Not Found", "", "text/plain; charset=utf-8");
        return;
    }
    auto data = decompress_asset(*asset);
    if (!data) {
        // The decompression error's text becomes the plain-text body.
        finish(request, 500, "Internal Server Error", data.error(), "text/plain; charset=utf-8");
        return;
    }
    finish(request, 200, "OK", std::move(*data), content_type_for(asset->path));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(request);
            if (uri != nullptr && is_own_page_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            // Returning TRUE marks the decision as taken here, so WebKit applies no default of its
            // own.
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        // Other decisions, such as responses, keep WebKit's default handling.
        default:
            return FALSE;
    }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, Shell* shell) {
    const std::string scheme(kPageScheme);
    // kPageScheme is copied into a std::string to get a NUL-terminated name for the C API.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, shell, nullptr);
}

void install_navigation_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

GdkPixbuf* application_icon() {
    // The function-local static is built only on the first call. A failure leaves nullptr cached,
    // and it is never retried.
    static GdkPixbuf* icon = [] () -> GdkPixbuf* {
        const PackedAsset* asset = find_asset(kIconAssets, "128x128.png");
        if (asset == nullptr) return nullptr;
        auto data = decompress_asset(*asset);
        if (!data) return nullptr;
        // The stream owns a copy that it frees with g_free, because data is destroyed when the
        // lambda returns.
        GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(data->data(), data->size()),
                                                                   static_cast<gssize>(data->size()), g_free);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
        g_object_unref(stream);
        return pixbuf;
    }();
    return icon;
}

}  // namespace tesmir::shell
