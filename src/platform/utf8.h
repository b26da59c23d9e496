// UTF-8 checks and Unicode white space.
#pragma once

#include <string_view>

namespace wrenfold::platform {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space at its end / both ends.
std::string_view trim_unicode_whitespace_end(std::string_view text);
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace wrenfold::platform
