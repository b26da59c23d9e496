// ZIP archives made with libzip, for tests of package handling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wrenfold::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // with file-type bits
  bool folder = false;
  bool stored = false;  // uncompressed
};

// The bytes of an archive holding `entries`, in that order.
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);

}  // namespace wrenfold::testing
