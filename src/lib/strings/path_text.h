// Paths as UTF-8 text and back. The program keeps texts in UTF-8; Windows
// keeps paths in UTF-16, where std::filesystem::path's narrow string is in
// the ANSI code page rather than UTF-8. These convert through UTF-8 on every
// platform (on Linux they keep the bytes as they are).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wrenfold::strings {

inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace wrenfold::strings
