// Minisign public keys and signatures: reading their text form and checking
// a signature over a buffer, plus the full check of a downloaded update
// package against the built-in key and the offered version.
//
// Public key text: an untrusted-comment line, then the base64 form of 42
// bytes: "E", "d" or "D", the 8-byte key id, the 32-byte Ed25519 key. Further
// lines are ignored.
// Signature text: exactly four lines: an untrusted comment; the base64 form
// of 74 bytes ("Ed": Ed25519 over the data, or "ED": over its BLAKE2b-512
// hash; the 8-byte key id; the 64-byte signature); "trusted comment: " and
// the trusted comment; the base64 form of the 64-byte global signature over
// the signature bytes followed by the trusted comment.
// Lines end with a line feed, optionally preceded by a carriage return; the
// last line's line feed may be missing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::minisign {

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr const char* kVerificationFailed = "The signature verification failed";
inline constexpr const char* kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

enum class Algorithm {
  pure,       // "Ed": the signature covers the data itself
  prehashed,  // "ED": the signature covers the BLAKE2b-512 hash of the data
};

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> sig{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_sig{};
};

// Errors: kInvalidEncoding for a missing line, a key line that is not base64
// or not 42 bytes; kUnsupportedAlgorithm when the 42 bytes do not start with
// "Ed" or "ED".
Result<PublicKey> parse_public_key_text(std::string_view text);

// Errors: kInvalidEncoding for a wrong line count, a signature line that is
// not base64 of 74 bytes, a third line without the "trusted comment: "
// prefix, a global signature that is not base64 of 64 bytes;
// kUnsupportedAlgorithm when the 74 bytes do not start with "Ed" or "ED".
// All encoding checks come before the algorithm check.
Result<Signature> parse_signature_text(std::string_view text);

// Standard base64 with padding: the form of the key and signature lines,
// and of a signature file in a release manifest.
std::string encode_base64(std::string_view bytes);

// Standard base64 with padding, decoded, and the bytes as UTF-8 text.
// Errors: the decoder's description of the first defect ("Invalid symbol
// 33, offset 4.", "Invalid input length.", "Invalid last symbol 82, offset
// 1.", "Invalid padding."); for bytes that are not UTF-8, a text quoting
// `b64` that says it must be the contents of the release's signature file.
Result<std::string> decode_base64_text(std::string_view b64);

// Checks the key id (kDifferentKey), then the signature over `data` and the
// global signature over the signature and the trusted comment
// (kVerificationFailed).
Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);

// The whole check of a downloaded package, in order: decode and read the
// key, decode and read the signature, key ids, both signatures, then the
// version the release was signed for. That version is the remainder of the
// first tab-separated trusted-comment field beginning "version:"; with
// leading "v"s removed from it and from `offered_version`, both must parse
// as semantic versions and be exactly equal (build included), or, when
// either does not parse, the remainder must equal `offered_version` as
// written. No such field: kUnsignedVersion (a signature that names no
// version would pass for any release the endpoint announces).
Status verify_update_signature(std::string_view pubkey_b64, std::string_view signature_b64,
                               std::span<const uint8_t> package, std::string_view offered_version);

// The same check for a package that arrives piece by piece: prepare() reads
// key and signature and compares key ids before any of the package is
// there; the prehashed form ("ED") hashes each piece as it comes (add());
// finish() checks both signatures and the signed version. The legacy form
// ("Ed") needs the whole package at once, given to finish().
class PackageVerifier {
 public:
  // Errors, in this order: the key's and the signature's decoding and
  // reading texts, kDifferentKey.
  static Result<PackageVerifier> prepare(std::string_view pubkey_b64, std::string_view signature_b64,
                                         std::string_view offered_version);

  // True for "ED": add() the package's bytes in order, finish() with
  // nothing. False: finish() with the whole package.
  bool prehashed() const { return signature_.algorithm == Algorithm::prehashed; }

  // Hashes the next bytes of the package (prehashed form only).
  void add(std::span<const uint8_t> bytes);
  // Forgets what add() took, to hash the package again from its start.
  void restart();

  // kVerificationFailed, then the signed-version texts of
  // verify_update_signature.
  Status finish(std::span<const uint8_t> whole_package = {});

 private:
  PublicKey key_;
  Signature signature_;
  std::string offered_version_;
  // BLAKE2b-512 state of the prehashed form; crypto_generichash_state,
  // kept opaque here.
  alignas(64) std::array<uint8_t, 384> hash_state_{};
};

}  // namespace wrenfold::minisign
