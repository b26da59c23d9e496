/*
 * Compares the origins of two URLs as scheme, host and port, answering false whenever either URL
 * has no host or an empty one; the text overload parses both first.
 */
#include "lib/url/url_origin.h"

namespace wrenfold::url {

bool same_origin(const Url& a, const Url& b) {
  if (!a.host || !b.host || a.host->empty() || b.host->empty()) return false;
  return a.scheme == b.scheme && *a.host == *b.host && a.port == b.port;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = parse(a);
  auto second = parse(b);
  return first && second && same_origin(*first, *second);
}

}  // namespace wrenfold::url
