// Minisign signature text, and the whole check of an update package with
// it: the fuzz input is the signature file, checked against a fixed key and
// package (fuzz/corpus/minisign_signature holds real signatures by that key).
// Invariants: an accepted signature written back in its text form reads as
// the same signature; the package check passes only for a signature whose
// key id is the key's.
#include <span>

#include "fuzz_support.h"
#include "lib/minisign/minisign.h"

namespace {

using namespace wrenfold;
using fuzz::check;

// A key pair made for the fuzz corpus with `minisign -G -W`; its secret key
// is not kept. The corpus signatures cover kPackage.
constexpr std::string_view kPublicKeyBase64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDc1MEIzODYxRUJENTJFQwpSV1RzVXIwZWhyTlFSeVpjaXRXTlBuRGJuMGJh"
    "bEprQVJFQW1hMnVMRlRvQ1FxeXB0UUdRdkpubgo=";
constexpr std::string_view kPackage = "wrenfold fuzz package\n";

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

std::string signature_text(const minisign::Signature& signature) {
  std::string raw = signature.algorithm == minisign::Algorithm::pure ? "Ed" : "ED";
  raw += bytes_of(signature.key_id);
  raw += bytes_of(signature.sig);
  return "untrusted comment: signature\n" + minisign::encode_base64(raw) + "\ntrusted comment: " +
         signature.trusted_comment + "\n" + minisign::encode_base64(bytes_of(signature.global_sig)) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  const auto package = std::span(reinterpret_cast<const std::uint8_t*>(kPackage.data()), kPackage.size());

  auto signature = minisign::parse_signature_text(text);
  if (signature) {
    auto again = minisign::parse_signature_text(signature_text(*signature));
    check(again.has_value(), "a signature written back reads");
    check(again->algorithm == signature->algorithm && again->key_id == signature->key_id &&
              again->sig == signature->sig && again->trusted_comment == signature->trusted_comment &&
              again->global_sig == signature->global_sig,
          "a signature written back reads as the same signature");
  }

  auto key_text = minisign::decode_base64_text(kPublicKeyBase64);
  check(key_text.has_value(), "the fixed key decodes");
  auto key = minisign::parse_public_key_text(*key_text);
  check(key.has_value(), "the fixed key reads");

  auto checked =
      minisign::verify_update_signature({std::string(kPublicKeyBase64)}, minisign::encode_base64(text), package, "1.0.0");
  if (checked) check(signature && signature->key_id == key->key_id, "a passing signature is by the key");
  if (signature) (void)minisign::verify(*key, *signature, package);
  return 0;
}
