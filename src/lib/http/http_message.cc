// What the HTTP client's callers read from an answer: header values by
// name, the announced length, the standard reason phrases. No transfer.
#include "lib/http/http_client.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace wrenfold::http {

// Folds only ASCII A-Z, so other bytes, non-ASCII ones included, must match exactly:
// "Content-Length" equals "content-LENGTH", and names of different lengths are unequal at once.
bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Linear scan in receive order, so the first of several headers with that name wins. The view
// points into `headers` and is valid only while that entry is unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (header_name_equals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Any blank, control or non-ASCII byte anywhere gives nothing, so " 42" and "4 2" fail. A "-"
// fails the digit test, "+" alone is empty after stripping, and "007" reads as 7.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // "18446744073709551615" is accepted, but with a final 6 the bound (MAX-6)/10 =
    // 1844674407370955160 is below the running 1844674407370955161, so it fails.
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

namespace {

struct ReasonPhrase {
  long status;
  std::string_view text;
};

// Sorted by status code, for a binary search.
constexpr auto kReasonPhrases = std::to_array<ReasonPhrase>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});
// Checks at compile time the ordering lower_bound needs, so a row added out of order breaks the
// build.
static_assert(std::ranges::is_sorted(kReasonPhrases, {}, &ReasonPhrase::status));

}  // namespace

std::string_view standard_reason_phrase(long status) {
  // Finds the first row whose status is not below `status`, and only an exact match counts: 306
  // lands on 307 and gives an empty text, and 999 runs past the end.
  auto found = std::ranges::lower_bound(kReasonPhrases, status, {}, &ReasonPhrase::status);
  if (found == kReasonPhrases.end() || found->status != status) return {};
  return found->text;
}

}  // namespace wrenfold::http
