/*
 * Decides which bytes each encode set percent-encodes, appends text escaped with a given set, and
 * turns %XX escapes back into bytes. needs_encoding checks the sets in a fixed order and returns
 * as soon as the requested set has been covered, so each later set also includes the characters
 * checked before it. The fragment and special_query sets branch off that chain early.
 */
#include "lib/url/url_encoding.h"

#include "lib/url/url.h"

namespace wrenfold::url::detail {

bool needs_encoding(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    default:
      break;
  }
  // query and the sets built on it
  if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
  if (set == EncodeSet::query) return false;
  // special_query returns here, so it never gets the '?', '`', '{' and '}' that the path and later
  // sets add.
  if (set == EncodeSet::special_query) return b == '\'';
  if (b == '?' || b == '`' || b == '{' || b == '}') return true;
  if (set == EncodeSet::path) return false;
  if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|') return true;
  if (set == EncodeSet::userinfo) return false;
  if ((b >= '$' && b <= '&') || b == '+' || b == ',') return true;
  if (set == EncodeSet::component) return false;
  return b == '!' || (b >= '\'' && b <= ')') || b == '~';
}

void append_percent_byte(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  // The high nibble comes first: 0xE9 becomes "%E9".
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (needs_encoding(b, set)) {
      append_percent_byte(out, b);
    } else {
      out += c;
    }
  }
}


bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // The callers shown check is_ascii_hex_digit first, so only 'A' to 'F' reach this line.
  return c - 'A' + 10;
}

}  // namespace wrenfold::url::detail

namespace wrenfold::url {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more bytes after it, so a trailing "%4" stays as it is. Output is never
    // rescanned, so "%2541" decodes to "%41".
    if (text[i] == '%' && i + 2 < text.size() && detail::is_ascii_hex_digit(text[i + 1]) &&
        detail::is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(detail::hex_value(text[i + 1]) * 16 + detail::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace wrenfold::url
