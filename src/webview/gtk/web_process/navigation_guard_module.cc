// The web process's half of the navigation guard, a WebKitGTK web-process
// extension loaded from beside the program (web-process/). The window's
// policy check (NavigationGuard) is told where a navigation goes but not in
// which frame; here, just before a request is sent, it can be told:
// - the page's URI (WebKitWebPage:uri) is the top document's active URI,
//   which a navigation of the top document sets to its URL when it starts,
//   before its request is sent (to a redirect's target only after that
//   request: a redirected request is the top document's when the response
//   that redirected it was for the page's URI);
// - where the engine sends Fetch Metadata (to potentially trustworthy
//   origins only: https, loopback), a top-document navigation's request
//   asks for destination "document" (Sec-Fetch-Dest), a frame's for
//   "iframe" or "frame".
// A request of the top document to an http or https page the window does
// not keep (another origin than the reader's) becomes one that never leaves
// the web process, and the view is told its URL and method; the view
// decides what follows (the browser for a link, nothing for a form's POST).
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "lib/url/url.h"
#include "webview/gtk/web_process/guard_message.h"
#include "webview/navigation_policy.h"

namespace wrenfold::webview::gtk::web_process {
namespace {

bool is_web(const std::string& uri) {
  auto parsed = url::parse(uri);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// Whether `request` (at `uri`; `redirected` the response that redirected
// it, or null) is the top document's.
bool is_top_document(WebKitWebPage* page, WebKitURIRequest* request, const std::string& uri,
                     WebKitURIResponse* redirected) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (destination && std::strcmp(destination, "document") == 0) return true;
  const gchar* page_uri = webkit_web_page_get_uri(page);
  if (!page_uri) return false;
  if (!redirected) return uri == page_uri;
  const gchar* from = webkit_uri_response_get_uri(redirected);
  return from && std::strcmp(from, page_uri) == 0;
}

// `data`: the asset origin's root (a std::string), as the UI process
// handed it to the module; it lives as long as the extension.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer data) {
  const std::string& asset_root_url = *static_cast<const std::string*>(data);
  const gchar* raw = webkit_uri_request_get_uri(request);
  std::string uri = raw ? raw : "";
  // Only requests to the web leave the machine; the shell's own scheme and
  // the rest are judged by the window's policy check alone.
  if (!is_web(uri)) return FALSE;
  auto verdict = decide_navigation(NavigationRequest{uri, NavigationTarget::main_frame, false}, asset_root_url);
  if (verdict == NavigationVerdict::allow) return FALSE;
  // The window's top document is never on another site, so a frame's
  // request for another site's page matches the page's URI only while the
  // top document is on its way there too (and is stopped with it).
  if (!is_top_document(page, request, uri, redirected)) return FALSE;
  const gchar* method = webkit_uri_request_get_http_method(request);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kTopNavigationStopped, g_variant_new("(ss)", uri.c_str(), method ? method : "GET")),
      nullptr, nullptr, nullptr);
  // Cancelling the load here would commit an empty page in the window's
  // place; the request becomes one the web process answers itself, whose
  // response the window's policy check refuses (the top document does not
  // go to data: URLs): the page stays, and nothing is sent.
  webkit_uri_request_set_uri(request, kStoppedRequestUri);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer asset_root_url) {
  g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), asset_root_url);
}

}  // namespace
}  // namespace wrenfold::webview::gtk::web_process

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
  using namespace wrenfold::webview::gtk::web_process;
  auto* asset_root_url = new std::string;
  if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_STRING)) {
    *asset_root_url = g_variant_get_string(const_cast<GVariant*>(user_data), nullptr);
  }
  // The pages hold it through their handlers; the extension owns it.
  g_signal_connect_data(
      extension, "page-created", G_CALLBACK(&on_page_created), asset_root_url,
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
}
