#include "webview/navigation_policy.h"

#include "lib/url/url.h"
#include "lib/url/url_origin.h"

namespace wrenfold::webview {
namespace {

bool is_reader_origin(const url::Url& page) {
  return page.scheme == "http" && page.host && *page.host == "127.0.0.1";
}

}  // namespace

bool is_asset_origin(const std::string& url, const std::string& asset_root_url) {
  return url::same_origin(url, asset_root_url);
}

NavigationVerdict decide_navigation(const NavigationRequest& request, const std::string& asset_root_url) {
  if (request.started_by_shell && request.target == NavigationTarget::main_frame) return NavigationVerdict::allow;
  if (is_asset_origin(request.url, asset_root_url)) return NavigationVerdict::refuse;
  auto parsed = url::parse(request.url);
  // Nothing the URL parser refuses is loaded.
  if (!parsed) return NavigationVerdict::refuse;
  const bool web = parsed->scheme == "http" || parsed->scheme == "https";
  // A scheme of the shell's own (WebKitGTK's wrenfold:) under another
  // spelling of its host is not a page of the application either. A web
  // scheme (WebView2 serves its assets at http://wrenfold.invalid/) is
  // judged by the asset origin alone: the rest of http is the web.
  auto assets = url::parse(asset_root_url);
  if (assets && assets->scheme != "http" && assets->scheme != "https" && parsed->scheme == assets->scheme) {
    return NavigationVerdict::refuse;
  }
  switch (request.target) {
    case NavigationTarget::subframe:
      return NavigationVerdict::allow;
    case NavigationTarget::main_frame:
      if (is_reader_origin(*parsed)) return NavigationVerdict::allow;
      if (request.url == "about:blank") return NavigationVerdict::allow;
      return web || parsed->scheme == "mailto" ? NavigationVerdict::open_in_browser : NavigationVerdict::refuse;
    case NavigationTarget::new_window:
      if (is_reader_origin(*parsed)) return NavigationVerdict::load_in_window;
      if (web || parsed->scheme == "mailto") return NavigationVerdict::open_in_browser;
      return NavigationVerdict::refuse;
  }
  return NavigationVerdict::refuse;
}

}  // namespace wrenfold::webview
