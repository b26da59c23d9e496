// UTF-8 inside the program, UTF-16 at the Win32 calls (internal to the
// Windows backend).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold::platform::windows {

// UTF-8 to UTF-16; invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_exact(std::wstring_view text);

// A path as UTF-8 text.
inline std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

}  // namespace wrenfold::platform::windows
