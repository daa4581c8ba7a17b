/*
 * Answers requests on the shell's own scheme from the asset table held in the AppContext.
 * register_asset_scheme gives WebKit a pointer to the context as callback data; on_asset_request
 * resolves the path through serve_asset, wraps the decoded body in GBytes without a copy, and
 * finishes the request either with a 200 response carrying the media type and, for markup, the
 * content policy, or with a not-found error.
 */
#include "shell/asset_scheme.hpp"

#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace lanxi {

namespace {

// The body is decoded afresh for each request (the table holds it
// compressed): the bytes take it over instead of copying it.
GBytes* bytes_taking(std::string body) {
    // The string moves to the heap so its buffer stays at one address while the GBytes refers to
    // it; the free function deletes it when the last reference goes.
    auto owned = std::make_unique<std::string>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer text) { std::unique_ptr<std::string> freed(static_cast<std::string*>(text)); }, owned.get());
    owned.release();  // owned by the bytes now
    return bytes;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<const AppContext*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request with no path is looked up as the empty path, which serve_asset turns into
    // index.html.
    auto served = serve_asset(context.assets, path ? path : "", context.content_security_policy);
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The size is read before the body is moved into the bytes.
    const auto size = static_cast<gint64>(served->body.size());
    g_autoptr(GBytes) bytes = bytes_taking(std::move(served->body));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->media_type.c_str());
    // WebKit takes the headers over; Content-Type must be among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context) {
    webkit_web_context_register_uri_scheme(web_context, ASSET_SCHEME, on_asset_request,
                                           const_cast<AppContext*>(&context), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                          ASSET_SCHEME);
}

}  // namespace lanxi
