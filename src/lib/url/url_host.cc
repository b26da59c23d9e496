#include "lib/strings/utf8.h"
#include "lib/url/url_host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/url/url_encoding.h"

namespace wrenfold::url::detail {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters no host may contain.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Characters no domain may contain: the above, C0 controls, '%' and DEL.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading '0', or
// hexadecimal with "0x"; "0x" alone is zero. Values above 2^32 are clamped,
// which is enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t clamp = std::uint64_t{1} << 40;
  for (char c : text) {
    int digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > clamp) value = clamp;
  }
  return value;
}

// A domain whose last label is a number (decimal digits, or anything the
// IPv4 number reader accepts) must be an IPv4 address.
bool ends_in_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(std::string(kInvalidIpv4));
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4));
  }
  // The last number fills all the bytes the earlier ones left.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

Result<Ipv6> parse_ipv6(std::string_view text) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < text.size() ? static_cast<unsigned char>(text[i]) : -1; };
  auto failure = [] { return fail(std::string(kInvalidIpv6)); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return failure();
    if (at(p) == ':') {
      if (compress) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return failure();
      p -= length;
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure();
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return failure();
        std::optional<unsigned> part;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            return failure();
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return failure();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return failure();
    } else if (at(p) != -1) {
      return failure();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }
  return address;
}

std::string serialise_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    do {
      hex.insert(hex.begin(), digits[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return fail("invalid host character");
  }
  Host host;
  append_encoded(host.serialised, input, EncodeSet::c0_control);
  host.kind = host.serialised.empty() ? Url::HostKind::empty : Url::HostKind::opaque;
  return host;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_punycode_label(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Splits UTF-8 `domain` into labels at the four full stops that UTS #46
// maps to '.': U+002E, U+3002, U+FF0E and U+FF61.
std::vector<std::string_view> split_labels(std::string_view domain) {
  static constexpr std::string_view kWideStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < domain.size()) {
    std::size_t stop = 0;
    if (domain[i] == '.') {
      stop = 1;
    } else {
      for (std::string_view wide : kWideStops) {
        if (domain.substr(i, wide.size()) == wide) stop = wide.size();
      }
    }
    if (stop == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += stop;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

// What the UTS #46 checks see of an ASCII label that is taken as it is:
// its first and last characters decide the bidirectional rules, and nothing
// else in it can fail them (hyphen and length checks are off in URLs).
std::string stand_in_for(std::string_view label) {
  auto kind = [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 'a';
    if (is_ascii_digit(c)) return '0';
    return '_';
  };
  if (label.empty()) return {};
  if (label.size() == 1) return std::string(1, kind(label[0]));
  return {kind(label.front()), kind(label.back())};
}

std::optional<std::string> idn2_lookup(const std::string& domain, int flags, int* code = nullptr) {
  uint8_t* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), &out, flags);
  if (code != nullptr) *code = rc;
  if (rc != IDN2_OK) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(out));
  idn2_free(out);
  return result;
}

// Whether UTF-8 `text` holds a code point of a right-to-left block
// (Hebrew, Arabic, Syriac, Thaana, N'Ko and the others up to U+08FF, their
// presentation forms, and the right-to-left planes' blocks): a superset of
// the characters that make a domain subject to the bidirectional rule.
bool has_right_to_left(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    std::size_t length = 1;
    if (b >= 0xF0) {
      length = 4;
      c = b & 0x07;
    } else if (b >= 0xE0) {
      length = 3;
      c = b & 0x0F;
    } else if (b >= 0xC0) {
      length = 2;
      c = b & 0x1F;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += length;
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
      return true;
  }
  return false;
}

// UTS #46 to ASCII, non-transitional, through libidn2. libidn2 also applies
// IDNA2008's own list of disallowed characters, which UTS #46 does not: it
// refuses symbols such as U+2603 or U+1F4A9 that UTS #46 keeps. For such a
// refusal the transitional run, which maps with the UTS #46 table only,
// decides, where it gives the same answer as the non-transitional one: no
// deviation character (sharp s, final sigma, the two joiners), so that
// mapping and the joiner check agree, and no right-to-left character, so
// that the bidirectional rule (which the transitional run skips) has
// nothing to check.
std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  int code = IDN2_OK;
  if (auto ascii = idn2_lookup(domain, IDN2_NONTRANSITIONAL, &code)) return ascii;
  if (code != IDN2_DISALLOWED) return std::nullopt;
  for (std::string_view deviation : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"}) {
    if (domain.find(deviation) != std::string::npos) return std::nullopt;
  }
  auto ascii = idn2_lookup(domain, IDN2_TRANSITIONAL);
  if (!ascii) return std::nullopt;
  char* unicode = nullptr;
  if (idn2_to_unicode_8z8z(ascii->c_str(), &unicode, 0) != IDN2_OK) return std::nullopt;
  const bool right_to_left = has_right_to_left(unicode);
  idn2_free(unicode);
  if (right_to_left || has_right_to_left(domain)) return std::nullopt;
  return ascii;
}

// The URL Standard's domain to ASCII: UTS #46 processing, non-transitional,
// with CheckBidi and CheckJoiners on and UseSTD3ASCIIRules, CheckHyphens
// and VerifyDnsLength off. An ASCII domain without "xn--" labels is only
// lower-cased. Otherwise libidn2 maps and checks the domain; ASCII labels
// other than "xn--" ones are handed to it as short stand-ins (libidn2 always
// checks hyphens and lengths, which URLs do not), so that the checks across
// labels (the bidirectional rule) still see every label.
Result<std::string> domain_to_ascii(std::string_view domain) {
  constexpr std::string_view kInvalidIdn = "invalid international domain name";
  std::string ascii;
  if (is_ascii(domain)) {
    ascii = ascii_lowercase(domain);
    bool punycode = false;
    for (std::string_view label : split_on_dots(ascii)) punycode = punycode || is_punycode_label(label);
    if (!punycode) {
      for (char c : ascii) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
      }
      return ascii;
    }
  }

  const std::vector<std::string_view> labels = split_labels(domain);
  std::vector<bool> taken_as_is(labels.size(), false);
  std::string checked;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) checked += '.';
    taken_as_is[i] = is_ascii(labels[i]) && !is_punycode_label(labels[i]);
    if (taken_as_is[i]) {
      checked += stand_in_for(labels[i]);
    } else {
      checked += labels[i];
    }
  }
  auto mapped = uts46_to_ascii(checked);
  if (!mapped) return fail(std::string(kInvalidIdn));
  const std::string& result = *mapped;

  const std::vector<std::string_view> results = split_on_dots(result);
  if (results.size() != labels.size()) return fail(std::string(kInvalidIdn));
  ascii.clear();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) ascii += '.';
    if (taken_as_is[i]) {
      ascii += ascii_lowercase(labels[i]);
    } else {
      ascii += results[i];
    }
  }
  if (ascii.empty()) return fail(std::string(kInvalidIdn));
  for (char c : ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
  }
  return ascii;
}

}  // namespace

Result<Host> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return fail(std::string(kInvalidIpv6));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return Host{serialise_ipv6(*address), Url::HostKind::ipv6};
  }
  if (opaque) return parse_opaque_host(input);
  std::string domain = strings::utf8_with_replacement(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return fail(ascii.error());
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return fail(address.error());
    return Host{serialise_ipv4(*address), Url::HostKind::ipv4};
  }
  return Host{std::move(*ascii), Url::HostKind::domain};
}

}  // namespace wrenfold::url::detail
