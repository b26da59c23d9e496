// Helpers shared by the fuzz targets: an invariant check that stops the run
// with a readable message, and the split of one input into several texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::fuzz {

// Stops the run (libFuzzer then saves the input) when an invariant fails.
inline void check(bool holds, std::string_view what, std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: invariant failed: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check_equal(std::string_view got, std::string_view want, std::string_view what,
                        std::source_location where = std::source_location::current()) {
  if (got == want) return;
  std::fprintf(stderr, "%s:%u: invariant failed: %.*s\n  got:  \"%.*s\"\n  want: \"%.*s\"\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data(),
               static_cast<int>(got.size()), got.data(), static_cast<int>(want.size()), want.data());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `text` cut at each `separator`; always at least one piece.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace wrenfold::fuzz
