// Minisign public keys and signatures: reading their text form and checking
// a signature over a buffer, plus the full check of a downloaded update
// package against the built-in keys and the offered version.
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
#include <vector>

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

// A key id as minisign names it in a public key file's comment: the 8 bytes
// read as a little-endian number, in upper-case hex without leading zeros.
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

// The trusted keys, each given as the base64 of a public key file, decoded
// and read in order; the first defect's text, as decode_base64_text() and
// parse_public_key_text() give it. No key at all is kInvalidEncoding, as an
// empty key would be. How many keys there are and that their ids differ is
// checked when the build is configured, not here.
Result<std::vector<PublicKey>> read_trusted_keys(const std::vector<std::string>& pubkeys_b64);

// The key among `trusted` whose id is the signature's. None: kDifferentKey
// followed by the signature's key id and the trusted ones, e.g.
//   The signature was created with a different key than the one provided
//   (signed with key id 5E1F0C2A9D3B4E67; trusted key ids: D316DB97D670A9CA)
Result<PublicKey> signing_key(std::span<const PublicKey> trusted, const Signature& signature);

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

// Checks the key id (kDifferentKey, as signing_key() words it), then the
// signature over `data` and the global signature over the signature and the
// trusted comment (kVerificationFailed).
Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);

// The whole check of a downloaded package, in order: decode and read the
// trusted keys (read_trusted_keys), decode and read the signature, pick the
// key with the signature's id (signing_key), both signatures, then the
// version the release was signed for. That version is the remainder of the
// first tab-separated trusted-comment field beginning "version:"; with
// leading "v"s removed from it and from `offered_version`, both must parse
// as semantic versions and be exactly equal (build included), or, when
// either does not parse, the remainder must equal `offered_version` as
// written. No such field: kUnsignedVersion (a signature that names no
// version would pass for any release the endpoint announces).
Status verify_update_signature(const std::vector<std::string>& pubkeys_b64, std::string_view signature_b64,
                               std::span<const uint8_t> package, std::string_view offered_version);

// The same check for a package that arrives piece by piece: prepare() reads
// the keys and the signature and picks the signing key before any of the
// package is there; the prehashed form ("ED") hashes each piece as it comes (add());
// finish() checks both signatures and the signed version. The legacy form
// ("Ed") needs the whole package at once, given to finish().
class PackageVerifier {
 public:
  // Errors, in this order: the keys' and the signature's decoding and
  // reading texts, kDifferentKey (with the key ids, see signing_key()).
  static Result<PackageVerifier> prepare(const std::vector<std::string>& pubkeys_b64,
                                         std::string_view signature_b64, std::string_view offered_version);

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
