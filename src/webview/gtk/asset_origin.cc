/*
 * Serves the embedded page over a custom URI scheme in WebKitGTK. register_asset_origin hands the
 * scheme handler a heap copy of the HTML, which free_page deletes when the context drops the
 * handler. For each request, serve splits the URI and answers the page for the asset host at "/"
 * or "/index.html", and a plain-text 404 for anything else. Both answers go through respond, which
 * also sets an explicit Content-Type header.
 */
#include "webview/gtk/asset_origin.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string_view>

#include "webview/gtk/gobject_ref.h"

namespace wrenfold::webview::gtk {
namespace {

// Host and path of `uri` as sent (still percent-encoded), or false.
bool split_request(const char* uri, std::string& host, std::string& path) {
  GError* error = nullptr;
  // The ENCODED flag keeps percent-escapes, so "/%69ndex.html" does not equal "/index.html" and
  // gets 404.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, &error);
  if (!parsed) {
    g_clear_error(&error);
    return false;
  }
  const char* parsed_host = g_uri_get_host(parsed);
  // A URI without a host gives "", which never equals kAssetHost.
  host = parsed_host ? parsed_host : "";
  path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return true;
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
             std::string_view body) {
  // The body is copied into the GBytes. The stream holds its own reference, so the local one is
  // dropped right away.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // Pages read their headers too (fetch); the content type alone does not
  // become one.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The scheme response's content type alone is not exposed as a header, so it is also set in the
  // header set.
  soup_message_headers_replace(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // This is the string allocated in register_asset_origin, which lives as long as the
  // registration.
  const auto& html = *static_cast<const std::string*>(data);
  std::string host;
  std::string path;
  bool known = split_request(webkit_uri_scheme_request_get_uri(request), host, path) && host == kAssetHost &&
               (path == "/" || path == "/index.html");
  if (known) {
    respond(request, 200, "OK", "text/html; charset=utf-8", html);
  } else {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", "not found");
  }
}

void free_page(gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

void register_asset_origin(WebKitWebContext* context, const std::string& html) {
  // free_page is the destroy notify for the copied HTML.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, &serve, new std::string(html), &free_page);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme is registered as secure and CORS-enabled with the context's security manager.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace wrenfold::webview::gtk
