/*
 * Compares two URLs by scheme, host and port, as url::parse reads them. A URL that fails to parse,
 * or has no host or an empty one, has no origin, so comparing it with anything, itself included,
 * gives false.
 */
#include "webview/page_origin.h"

#include "lib/url/url.h"

namespace wrenfold::webview {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  return Origin{parsed->scheme, *parsed->host, parsed->port};
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
  auto first = origin_of(a);
  auto second = origin_of(b);
  return first && second && *first == *second;
}

}  // namespace wrenfold::webview
