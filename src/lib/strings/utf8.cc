/*
 * Checks, repairs and trims UTF-8 text byte by byte. is_valid_utf8 and utf8_with_replacement use
 * the same lead bytes and the same allowed ranges for the second byte, so a text the first accepts
 * passes through the second unchanged. The two trims decode code points from either end with the
 * helpers in the unnamed namespace. Those helpers assume well-formed input and check neither
 * bounds nor validity. The trim of both ends runs the end trim first, then trims the start of what
 * remains.
 */
#include "lib/strings/utf8.h"

#include <cstdint>
#include <string>

namespace wrenfold::strings {
namespace {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that ends at `end` (exclusive) of valid UTF-8, and
// its length.
char32_t last_code_point(std::string_view text, std::size_t end, std::size_t& length) {
  // Steps back over continuation bytes (10xxxxxx) to the lead byte. The mask 0x7F >> length keeps
  // the lead's payload bits: for the two bytes C3 A9, length is 2, C3 & 0x1F is 3, and (3 << 6) |
  // 0x29 gives 0xE9.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  length = end - start;
  auto lead = static_cast<unsigned char>(text[start]);
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = start + 1; i < end; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return c;
}

char32_t first_code_point(std::string_view text, std::size_t begin, std::size_t& length) {
  auto lead = static_cast<unsigned char>(text[begin]);
  // The length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two, below 0xF0
  // three, otherwise four. The continuation bytes are then read without checks.
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = begin + 1; i < begin + length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and stray continuation bytes 0x80 to 0xBF, reach the
    // final else and fail.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // The lead must be followed by `extra` bytes. With only the lead and one more byte left, end -
    // p is 2, so a three-byte lead (extra 2) fails.
    if (end - p <= extra) return false;
    // Only the second byte has a narrowed range; the later bytes only need the 10xxxxxx form.
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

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
      // A byte that cannot start a sequence becomes one replacement on its own.
      out += replacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a misfit ends the sequence
    // with one replacement and is read again as the start of the next.
    std::size_t seen = 0;
    // Example: for E2 82 41, E2 wants two continuation bytes. 82 fits and 41 does not, so E2 82
    // give one replacement, and 41 is copied as "A" on the next round, since i moves to j.
    std::size_t j = i + 1;
    while (seen < needed && j < bytes.size()) {
      auto b = static_cast<unsigned char>(bytes[j]);
      if (b < lower || b > upper) break;
      // After the second byte, the range returns to 0x80 to 0xBF.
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

std::string_view trim_unicode_whitespace_end(std::string_view text) {
  std::size_t end = text.size();
  // Walks back one whole code point at a time, so a multi-byte space such as U+3000 is removed in
  // one step.
  while (end > 0) {
    std::size_t length = 0;
    if (!is_white_space(last_code_point(text, end, length))) break;
    end -= length;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  text = trim_unicode_whitespace_end(text);
  std::size_t begin = 0;
  // The end is already trimmed, so this walk stops at the first non-space. An all-space text is
  // empty by now.
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(first_code_point(text, begin, length))) break;
    begin += length;
  }
  return text.substr(begin);
}

}  // namespace wrenfold::strings
