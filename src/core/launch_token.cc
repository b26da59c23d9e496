/*
 * Makes the per-launch secret as hexadecimal text from secure random bytes, and masks that secret
 * wherever it appears in a text.
 */
#include "core/launch_token.h"

#include <array>
#include <cstdint>

#include "lib/strings/masked_text.h"
#include "lib/random/secure_random.h"

namespace wrenfold::core {

std::string make_launch_token() {
  std::array<std::uint8_t, 32> bytes{};
  random::secure_random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (std::uint8_t b : bytes) {
    // High nibble first, so the byte 0xA7 gives "a7" and 32 bytes give 64 digits.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

std::string hide_token(std::string_view text, std::string_view token) {
  std::string out;
  out.reserve(text.size());
  strings::for_each_piece(text, token, kTokenOmitted, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace wrenfold::core
