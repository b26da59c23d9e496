#include "core/launch_token.h"

#include <array>
#include <cstdint>

#include "lib/secure_random.h"

namespace wrenfold::core {

std::string make_launch_token() {
  std::array<std::uint8_t, 32> bytes{};
  platform::secure_random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (std::uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

std::string hide_token(std::string_view text, std::string_view token) {
  if (token.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
    out.append(text.substr(from, at - from));
    out.append(kTokenOmitted);
    from = at + token.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace wrenfold::core
