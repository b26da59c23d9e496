/*
 * Reads, prints and orders semantic versions. Parser walks the text once by position: major, minor
 * and patch, then an optional "-" pre-release list and "+" build list of dot-separated
 * identifiers. It stops at the first defect with a text that names the part and the character
 * found. compare ranks the three numbers, then a version without a pre-release above one with it,
 * then the pre-release and build lists identifier by identifier; equal_exact asks for every field
 * to match. Numeric identifiers are compared as digit strings, so they have no size limit.
 */
#include "lib/semver/semver.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace wrenfold::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view id) { return !id.empty() && std::all_of(id.begin(), id.end(), is_digit); }

// A character for an error text: itself when printable ASCII, else \xNN.
std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // A printable character comes back quoted, as 'x'; a line feed gives \x0A.
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
  return buffer;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty string, expected a semantic version");
    Version version;
    auto major = number("major version number");
    if (!major) return fail(major.error());
    version.major = *major;
    // Each pass reads one dot and one number and names the field before it in errors. "1" gives
    // "unexpected end of input while parsing minor version number", and "1x" gives "unexpected
    // character 'x' after major version number".
    for (auto [field, previous, name] : {std::tuple{&version.minor, "major", "minor version number"},
                                         std::tuple{&version.patch, "minor", "patch version number"}}) {
      if (at_end()) return fail(std::string("unexpected end of input while parsing ") + name);
      if (peek() != '.') {
        return fail("unexpected character " + describe(peek()) + " after " + previous + " version number");
      }
      ++pos_;
      auto value = number(name);
      if (!value) return fail(value.error());
      *field = *value;
    }
    // A "+" with no "-" before it goes straight to the build list. A "-" inside the build list is
    // an identifier character, so "1.2.3+a-b" has the one build identifier "a-b".
    if (!at_end() && peek() == '-') {
      ++pos_;
      auto pre = identifiers("pre-release", true);
      if (!pre) return fail(pre.error());
      version.pre = std::move(*pre);
    }
    if (!at_end() && peek() == '+') {
      ++pos_;
      auto build = identifiers("build metadata", false);
      if (!build) return fail(build.error());
      version.build = std::move(*build);
    }
    // "1.2.3 " ends here with "unexpected character ' ' after patch version number".
    if (!at_end()) {
      const char* after = !version.build.empty() ? "build metadata"
                          : !version.pre.empty() ? "pre-release"
                                                 : "patch version number";
      return fail("unexpected character " + describe(peek()) + " after " + after);
    }
    return version;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  Result<uint64_t> number(const char* name) {
    if (at_end()) return fail(std::string("unexpected end of input while parsing ") + name);
    if (!is_digit(peek())) {
      return fail("unexpected character " + describe(peek()) + " while parsing " + name);
    }
    const size_t start = pos_;
    uint64_t value = 0;
    bool overflow = false;
    while (!at_end() && is_digit(peek())) {
      const uint64_t digit = static_cast<uint64_t>(peek() - '0');
      // True when value * 10 + digit would pass UINT64_MAX: with 1844674407370955161 read, digit 5
      // reaches the limit and digit 6 overflows. The digits are still consumed, and the wrapped
      // value is never returned.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      value = value * 10 + digit;
      ++pos_;
    }
    // A leading zero is reported before an overflow; "0" alone is allowed.
    if (pos_ - start > 1 && text_[start] == '0') return fail(std::string("invalid leading zero in ") + name);
    if (overflow) return fail(std::string(name) + " is larger than 18446744073709551615");
    return value;
  }

  // Dot-separated identifiers up to the end, or (for the pre-release part)
  // up to a "+".
  Result<std::vector<std::string>> identifiers(const char* part, bool numeric_without_leading_zero) {
    std::vector<std::string> ids;
    while (true) {
      const size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        // "1.2.3-", "1.2.3-a..b" and "1.2.3-+b" each give the empty-identifier text.
        if (at_end() || peek() == '.' || peek() == '+') return fail(std::string("empty identifier in ") + part);
        return fail("unexpected character " + describe(peek()) + " in " + part);
      }
      // Applies only to purely numeric identifiers: "-01" fails and "-0a" passes. Build
      // identifiers such as "+01" also pass.
      if (numeric_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0') {
        return fail(std::string("invalid leading zero in ") + part + " identifier");
      }
      ids.emplace_back(id);
      if (at_end()) return ids;
      if (peek() == '.') {
        ++pos_;
        continue;
      }
      // Only the pre-release list stops at "+"; a second "+" in the build list is an unexpected
      // character.
      if (peek() == '+' && numeric_without_leading_zero) return ids;
      return fail("unexpected character " + describe(peek()) + " in " + part);
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

int sign(int value) { return (value > 0) - (value < 0); }

int compare_numbers(uint64_t a, uint64_t b) { return (a > b) - (a < b); }

// Decimal digit strings of any length by value, then (equal values spelt
// with different leading zeros) the shorter first.
int compare_numeric(std::string_view a, std::string_view b) {
  // Leading zeros are dropped ("000" becomes empty). Then the longer digit string is larger, and
  // equal lengths compare as text, which matches numeric order. "010" against "9" gives 1; "007"
  // against "7" gives 1 by length, so "7" comes first.
  const auto a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const auto b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (a_digits.size() != b_digits.size()) return a_digits.size() < b_digits.size() ? -1 : 1;
  if (int c = sign(a_digits.compare(b_digits)); c != 0) return c;
  return compare_numbers(a.size(), b.size());
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) return compare_numeric(a, b);
  // Numeric identifiers rank below the others. The others compare bytewise, so "B" is below "a".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return sign(a.compare(b));
}

// Identifier by identifier; a list that is a prefix of the other is lower.
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (int c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return compare_numbers(a.size(), b.size());
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

std::string strip_leading_v(std::string_view text) {
  // Removes any count of lower-case "v"s: "vv1.0.0" gives "1.0.0", and "vvv" gives an empty
  // string.
  return std::string(text.substr(std::min(text.find_first_not_of('v'), text.size())));
}

int compare(const Version& a, const Version& b) {
  if (int c = compare_numbers(a.major, b.major); c != 0) return c;
  if (int c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (int c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // "1.0.0-rc.1" ranks below "1.0.0".
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_lists(a.pre, b.pre); c != 0) return c;
  // An empty build list is a prefix of every other one, so it ranks lowest.
  return compare_lists(a.build, b.build);
}

bool equal_exact(const Version& a, const Version& b) {
  // Identifiers are compared as written, so build "01" and "1" differ.
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

}  // namespace wrenfold::semver
