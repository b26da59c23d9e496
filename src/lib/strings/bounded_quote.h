// Quoting text that came from outside (a server, a package) in an error
// text or a log line without letting it grow the line without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenfold::strings {

// The most bytes of outside text an error text quotes.
inline constexpr std::size_t kQuoteLimit = 200;

// `text` itself when it holds at most `limit` bytes; otherwise its first
// bytes up to `limit` (cut at a UTF-8 character boundary) followed by
// "… (N bytes in all)".
std::string bounded_quote(std::string_view text, std::size_t limit = kQuoteLimit);

}  // namespace wrenfold::strings
