// Minisign public key text, and the base64 reader the built-in key and the
// manifest's signature go through.
// Invariants: an accepted key written back in its text form reads as the
// same key; base64 that decodes is the one canonical encoding of its bytes.
#include <sodium.h>

#include "fuzz_support.h"
#include "lib/minisign.h"

namespace {

using namespace wrenfold;
using fuzz::check;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  if (auto key = minisign::parse_public_key_text(text)) {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key->key_id.data()), key->key_id.size());
    raw.append(reinterpret_cast<const char*>(key->key.data()), key->key.size());
    auto again = minisign::parse_public_key_text("untrusted comment: key\n" + base64(raw) + "\n");
    check(again.has_value(), "a key written back reads");
    check(again->key_id == key->key_id && again->key == key->key, "a key written back reads as the same key");
  }

  if (auto decoded = minisign::decode_base64_text(text)) {
    fuzz::check_equal(base64(*decoded), text, "decoded base64 is the canonical encoding of its bytes");
  }
  return 0;
}
