/*
 * Carries out the header's proxy-list parsing and bypass matching. Both lists are split into
 * entries, and scheme names and hosts are lower-cased before comparison. Bypass entries lose any
 * scheme, a single port and IPv6 brackets before a "*" wildcard match against the host.
 */
#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/windows/proxy_settings.h"

namespace wrenfold::platform::windows {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Casting to unsigned char keeps bytes above 127 valid input for tolower.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Entries separated by ';', blanks, tabs or line breaks.
std::vector<std::string_view> entries_of(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find_first_of("; \t\r\n", at);
    if (end == std::string_view::npos) end = list.size();
    // Runs of separators yield no empty entries: "a;;b" gives "a" and "b".
    if (end > at) entries.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

// "*" matches any run of characters, everything else itself.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with backtracking: when a later character fails, the last star absorbs one
  // more text character. "a*c" against "abbc" retries with the star taking "b", then "bb", and
  // then matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string as_proxy_url(std::string_view entry) {
  if (entry.find("://") != std::string_view::npos) return std::string(entry);
  return "http://" + std::string(entry);
}

}  // namespace

std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme) {
  std::optional<std::string> untyped;
  const std::string wanted = lower(scheme);
  for (std::string_view entry : entries_of(list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!untyped) untyped = as_proxy_url(entry);
      continue;
    }
    // An entry with an empty value, such as "https=", is skipped.
    if (lower(entry.substr(0, equals)) == wanted && equals + 1 < entry.size())
      return as_proxy_url(entry.substr(equals + 1));
  }
  return untyped;
}

bool bypasses_proxy(std::string_view bypass_list, std::string_view host) {
  std::string name = lower(host);
  // A bracketed IPv6 host "[::1]" is compared as "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  for (std::string_view entry : entries_of(bypass_list)) {
    std::string pattern = lower(entry);
    if (pattern == "<local>") {
      // A host containing a colon, such as an IPv6 literal, never counts as local.
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    // An entry may carry a scheme and a port; only its host part counts.
    if (std::size_t scheme = pattern.find("://"); scheme != std::string::npos) pattern.erase(0, scheme + 3);
    if (!pattern.empty() && pattern.front() != '[') {
      // A port is cut only when there is exactly one colon, so "host:8080" becomes "host" while
      // "fe80::1" stays whole.
      if (std::size_t colon = pattern.rfind(':'); colon != std::string::npos && pattern.find(':') == colon)
        pattern.erase(colon);
    }
    if (pattern.size() >= 2 && pattern.front() == '[' && pattern.back() == ']') pattern = pattern.substr(1, pattern.size() - 2);
    if (!pattern.empty() && wildcard_match(pattern, name)) return true;
  }
  return false;
}

}  // namespace wrenfold::platform::windows
