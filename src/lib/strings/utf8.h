// UTF-8 checks and Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::strings {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` read as UTF-8, each invalid sequence replaced by U+FFFD the way
// browsers decode UTF-8 (one replacement per maximal invalid subpart). A
// leading byte order mark is kept as a character.
std::string utf8_with_replacement(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space at its end / both ends.
std::string_view trim_unicode_whitespace_end(std::string_view text);
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace wrenfold::strings
