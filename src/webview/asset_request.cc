/*
 * Serves the status page only for the exact asset origin (same scheme, host and port, with no user
 * or password in the URL) at path / or /index.html; a URL that does not parse never matches.
 */
#include "webview/asset_request.h"

#include "lib/url/url.h"

namespace wrenfold::webview {

bool is_status_page_request(std::string_view url, std::string_view asset_root_url) {
  auto request = url::parse(url);
  auto root = url::parse(asset_root_url);
  if (!request || !root) return false;
  if (request->scheme != root->scheme || request->host != root->host || request->port != root->port ||
      !request->username.empty() || !request->password.empty()) {
    return false;
  }
  std::string path = request->pathname();
  return path == "/" || path == "/index.html";
}

}  // namespace wrenfold::webview
