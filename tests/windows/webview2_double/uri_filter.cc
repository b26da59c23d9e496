/*
 * Brings URIs to one spelling and matches them against wildcard patterns. normalise_uri produces
 * the form that filters compare against, and uri_origin builds on it. normalise_percent_encoding
 * rewrites %XX escapes separately, and glob_matches tests a pattern against a whole string with
 * backtracking.
 */
#include "uri_filter.h"

#include <cwctype>

namespace wrenfold::webview2_double {

namespace {

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

}  // namespace

std::wstring uri_scheme(const std::wstring& uri) {
  auto colon = uri.find(L':');
  // Without a colon there is no scheme, and the result is empty.
  if (colon == std::wstring::npos) return {};
  return lower(uri.substr(0, colon));
}

std::wstring normalise_uri(const std::wstring& uri) {
  // The fragment is removed first, so a colon or "//" after '#' is never taken as part of the
  // scheme or authority.
  std::wstring text = uri.substr(0, uri.find(L'#'));
  auto colon = text.find(L':');
  if (colon == std::wstring::npos) return text;
  std::wstring scheme = lower(text.substr(0, colon));
  std::wstring rest = text.substr(colon + 1);
  // Without "//" only the scheme is lower-cased; for example, "MAILTO:Bob" becomes "mailto:Bob".
  if (!rest.starts_with(L"//")) return scheme + L":" + rest;
  rest.erase(0, 2);
  auto end = rest.find_first_of(L"/?");
  std::wstring authority = lower(rest.substr(0, end));
  std::wstring tail = end == std::wstring::npos ? L"" : rest.substr(end);
  if ((scheme == L"http" && authority.ends_with(L":80")) || (scheme == L"https" && authority.ends_with(L":443"))) {
    authority.erase(authority.rfind(L':'));
  }
  if (tail.empty() || tail[0] == L'?') tail = L"/" + tail;
  return scheme + L"://" + authority + tail;
}

std::wstring normalise_percent_encoding(const std::wstring& text) {
  auto hex_value = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  };
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must exist (i + 2 < size). A '%' too close to the end, such as "%4", is
    // copied unchanged.
    int high = i + 2 < text.size() && text[i] == L'%' ? hex_value(text[i + 1]) : -1;
    int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (text[i] != L'%' || high < 0 || low < 0) {
      out.push_back(text[i]);
      continue;
    }
    auto byte = static_cast<wchar_t>(high * 16 + low);
    // Example: "%7e" is '~' and is decoded, while "%2f" stays escaped and is written "%2F".
    bool unreserved = (byte >= L'A' && byte <= L'Z') || (byte >= L'a' && byte <= L'z') || (byte >= L'0' && byte <= L'9') ||
                      byte == L'-' || byte == L'.' || byte == L'_' || byte == L'~';
    if (unreserved) {
      out.push_back(byte);
    } else {
      out.push_back(L'%');
      out.push_back(static_cast<wchar_t>(std::towupper(text[i + 1])));
      out.push_back(static_cast<wchar_t>(std::towupper(text[i + 2])));
    }
    i += 2;
  }
  return out;
}

std::wstring uri_origin(const std::wstring& uri) {
  std::wstring normal = normalise_uri(uri);
  auto start = normal.find(L"://");
  if (start == std::wstring::npos) return {};
  auto end = normal.find(L'/', start + 3);
  return normal.substr(0, end);
}

bool glob_matches(const std::wstring& pattern, const std::wstring& text) {
  // Iterative match with back-tracking to the last '*'.
  std::size_t p = 0, t = 0, star = std::wstring::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
      continue;
    }
    if (p < pattern.size()) {
      wchar_t want = pattern[p];
      std::size_t width = 1;
      bool any = want == L'?';
      // A trailing '\' has nothing to escape, so it matches a literal '\'.
      if (want == L'\\' && p + 1 < pattern.size()) {
        want = pattern[p + 1];
        width = 2;
        any = false;
      }
      if (any || want == text[t]) {
        p += width;
        ++t;
        continue;
      }
    }
    // After a mismatch, the last '*' takes one more character. Example: "a*c" against "abc": '*'
    // first covers nothing, 'c' fails against 'b', and the retry lets '*' cover "b" so that 'c'
    // meets 'c'.
    if (star == std::wstring::npos) return false;
    p = star + 1;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace wrenfold::webview2_double
