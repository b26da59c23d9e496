/*
 * Percent-encodes bytes against a chosen encode set, repairs byte strings into well-formed UTF-8,
 * and percent-decodes text. append_encoded walks the text byte by byte and asks needs_encoding
 * about each one. It either copies the byte or writes it through append_percent_byte.
 * percent_decode turns only well-formed escapes back into bytes. None of the helpers holds state.
 */
#include "platform/url_encoding.h"

#include "platform/url.h"

namespace wrenfold::url::detail {

// Bytes below 0x20 or above 0x7E are encoded in every set. Past that the sets nest: each check
// below adds bytes, and the early returns stop at the chosen set. So '@' stays as is for query and
// path, but is encoded for userinfo and every set tested after it.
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
  if (set == EncodeSet::special_query) return b == '\'';
  if (b == '?' || b == '`' || b == '{' || b == '}') return true;
  if (set == EncodeSet::path) return false;
  if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|') return true;
  if (set == EncodeSet::userinfo) return false;
  // The range '$' to '&' includes '%', so from the component set on a literal percent sign can no
  // longer be read back as an escape.
  if ((b >= '$' && b <= '&') || b == '+' || b == ',') return true;
  if (set == EncodeSet::component) return false;
  // Reached only by a set past component, which also encodes '!', the range '\'' to ')' and '~'.
  return b == '!' || (b >= '\'' && b <= ')') || b == '~';
}

// Writes '%' and two uppercase hex digits, high nibble first: the byte 0xE9 gives "%E9".
void append_percent_byte(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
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

// Copies each valid sequence whole. A byte that cannot start a sequence, or a sequence cut short,
// becomes one replacement sequence.
std::string utf8_with_replacement(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    std::size_t needed = 0;
    // lower and upper bound only the first continuation byte. The narrower ranges for 0xE0, 0xED,
    // 0xF0 and 0xF4 reject overlong forms, surrogates and values above U+10FFFF, following the
    // UTF-8 rules.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a misfit ends the sequence
    // with one replacement and is read again as the start of the next.
    std::size_t seen = 0;
    std::size_t j = i + 1;
    while (seen < needed && j < bytes.size()) {
      auto b = static_cast<unsigned char>(bytes[j]);
      // Example: in "\xE0\x80" the 0x80 is below 0xA0, so one replacement is written. The 0x80 is
      // then read as a lead byte and gives a second replacement.
      if (b < lower || b > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    if (seen == needed) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += replacement;
    }
    i = j;
  }
  return out;
}

bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace wrenfold::url::detail

namespace wrenfold::url {

// Decodes each '%' followed by two hex digits into its byte. Any other '%' is copied as is, so
// "%4" and "%zz" pass through unchanged. The result need not be valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound check keeps both digit reads in range: at "%41" with i at 0, 2 < 3 holds and 'A'
    // is written.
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
