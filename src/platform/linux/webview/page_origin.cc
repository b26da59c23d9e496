/*
 * Decides whether two page URLs share scheme, host and port by parsing each with GLib and
 * comparing the parts, with scheme and host lowercased.
 */
#include "platform/linux/webview/page_origin.h"

#include <glib.h>

#include <optional>

namespace wrenfold::platform::gtk {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port;
  bool operator==(const Origin&) const = default;
};

std::string lower(const char* text) {
  gchar* down = g_ascii_strdown(text, -1);
  std::string result(down);
  g_free(down);
  return result;
}

std::optional<Origin> origin_of(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<Origin> origin;
  const char* host = g_uri_get_host(parsed);
  if (host && *host) origin = Origin{lower(g_uri_get_scheme(parsed)), lower(host), g_uri_get_port(parsed)};
  g_uri_unref(parsed);
  return origin;
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
  auto first = origin_of(a);
  auto second = origin_of(b);
  return first && second && *first == *second;
}

}  // namespace wrenfold::platform::gtk
