/*
 * Provides standard padded base64 for tests, encoding through the minisign helper and decoding
 * through libsodium.
 */
#include "support/base64.h"

#include <sodium.h>

#include "lib/minisign/minisign.h"

namespace wrenfold::testing {

std::string to_base64(std::string_view bytes) { return minisign::encode_base64(bytes); }

std::string from_base64(std::string_view b64) {
  // Decoded output is never longer than its text, so the buffer is sized to it and then trimmed to
  // the length written; a decode error returns empty.
  std::string out(b64.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

}  // namespace wrenfold::testing
