// Minisign public key text, and the base64 reader the built-in key and the
// manifest's signature go through.
// Invariants: an accepted key written back in its text form reads as the
// same key; base64 that decodes is the one canonical encoding of its bytes.
#include "fuzz_support.h"
#include "lib/minisign/minisign.h"

using namespace wrenfold;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  if (auto key = minisign::parse_public_key_text(text)) {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key->key_id.data()), key->key_id.size());
    raw.append(reinterpret_cast<const char*>(key->key.data()), key->key.size());
    auto again =
        minisign::parse_public_key_text("untrusted comment: key\n" + minisign::encode_base64(raw) + "\n");
    check(again.has_value(), "a key written back reads");
    check(again->key_id == key->key_id && again->key == key->key, "a key written back reads as the same key");
  }

  if (auto decoded = minisign::decode_base64_text(text)) {
    fuzz::check_equal(minisign::encode_base64(*decoded), text,
                      "decoded base64 is the canonical encoding of its bytes");
  }
  return 0;
}
