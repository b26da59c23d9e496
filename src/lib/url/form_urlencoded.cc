// application/x-www-form-urlencoded: the query-string format of HTML forms.
#include "lib/strings/utf8.h"
#include "lib/url/url.h"
#include "lib/url/url_encoding.h"

namespace wrenfold::url {

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // A space becomes '+', so "a b" is written "a+b"; other bytes follow the form encode set.
    if (b == ' ') {
      out += '+';
    } else if (detail::needs_encoding(b, detail::EncodeSet::form)) {
      detail::append_percent_byte(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

// Pairs in their given order, joined by '&', with name and value each encoded and separated by
// '='.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query) {
  auto decode = [](std::string_view text) {
    // '+' turns into a space before percent-decoding, so a '+' that the decoding produces is not
    // turned into a space.
    std::string plus_as_space(text);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return strings::utf8_with_replacement(percent_decode(plus_as_space));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Empty pieces give no pair, as in "a=1&&b=2" or after a trailing '&'.
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c". A piece without '='
      // gets an empty value.
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace wrenfold::url
