/*
 * Reads minisign public keys and signatures from their base64 and text forms and checks Ed25519
 * signatures with libsodium. Parsing splits the text into lines, decodes base64 strictly, and
 * copies the fixed-size fields out of the decoded bytes; signing_key picks the trusted key whose
 * id matches the signature's. A check verifies the signature over the data or over its BLAKE2b-512
 * digest, then the global signature over the signature and the trusted comment, and then compares
 * the version named in the trusted comment with the offered one. PackageVerifier keeps the key,
 * the signature and a hash state between prepare(), add() and finish(), so a prehashed package can
 * be hashed as it arrives; verify_update_signature drives it for a package held whole in memory.
 */
#include "lib/minisign/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "lib/strings/bounded_quote.h"
#include "lib/semver/semver.h"
#include "lib/strings/utf8.h"

namespace wrenfold::minisign {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
// Two algorithm bytes, the key id and the Ed25519 key: 42 bytes.
constexpr size_t kKeyBytes = 2 + 8 + 32;
// Two algorithm bytes, the key id and the signature: 74 bytes.
constexpr size_t kSignatureBytes = 2 + 8 + 64;

bool sodium_ready() {
  // The function-local static runs sodium_init once; it returns 1 when libsodium is already
  // initialised, so >= 0 counts that as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Only called on characters that passed is_base64_symbol, so the final fallback to 63 stands for
// '/'.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// The byte is printed as an unsigned decimal: '!' at index 4 gives "Invalid symbol 33, offset 4.".
std::string symbol_text(const char* what, char c, size_t offset) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%s %u, offset %zu.", what, static_cast<unsigned>(static_cast<unsigned char>(c)),
                offset);
  return buffer;
}

// Why the decoder refused `b64`, as an English sentence.
std::string base64_defect(std::string_view b64) {
  size_t body = b64.size();
  // Strips at most two trailing '=' so that body counts only data symbols: "QQ==" gives a body of
  // 2.
  for (int pads = 0; pads < 2 && body > 0 && b64[body - 1] == '='; ++pads) --body;
  for (size_t i = 0; i < body; ++i) {
    // An '=' inside the body is reported here: in "Q=Q=" only the last '=' is stripped, so the
    // result is "Invalid symbol 61, offset 1.".
    if (!is_base64_symbol(b64[i])) return symbol_text("Invalid symbol", b64[i], i);
  }
  // A body of 4k+1 symbols ends with 6 bits, fewer than a byte, so no amount of padding can
  // complete it.
  if (b64.size() % 4 != 0 || body % 4 == 1) return "Invalid input length.";
  if (body > 0 && body < b64.size()) {
    // The symbol before the padding may only carry bits that form whole bytes.
    const int unused_bits = body % 4 == 2 ? 4 : 2;
    // For "QR==": the body is 2, so 4 bits go unused, and 'R' is 17 (binary 010001), whose low
    // bits 0001 are not zero, giving "Invalid last symbol 82, offset 1.".
    if ((base64_value(b64[body - 1]) & ((1 << unused_bits) - 1)) != 0) {
      return symbol_text("Invalid last symbol", b64[body - 1], body - 1);
    }
  }
  // The reason left when every symbol, the length and the final bits pass.
  return "Invalid padding.";
}

// Standard base64 with padding, nothing else allowed.
Result<std::vector<uint8_t>> decode_base64(std::string_view b64) {
  if (!sodium_ready()) return fail("the cryptography library could not be initialised");
  // libsodium's decoder takes some bytes above 0x7F for symbols ("\xCC" as
  // '/'), so only the alphabet and padding reach it.
  if (!std::ranges::all_of(b64, [](char c) { return is_base64_symbol(c) || c == '='; }))
    return fail(base64_defect(b64));
  // Every 4 symbols decode to at most 3 bytes; the extra 3 bytes only add room beyond that.
  std::vector<uint8_t> bytes(b64.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and end receives the position where the decoder stopped.
  const int rc = sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &length, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  // Requiring end to reach the last character refuses input whose decoding stopped before the end,
  // even when rc is 0.
  if (rc != 0 || end != b64.data() + b64.size()) return fail(base64_defect(b64));
  bytes.resize(length);
  return bytes;
}

// Lines ended by LF (optionally CR LF); a last line may lack its LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // On npos, substr(0, npos) has taken the rest as the last line; "a\n" yields one line, while
    // "a\n\n" yields "a" and "".
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Base64 of exactly `size` bytes, or nothing.
std::optional<std::vector<uint8_t>> decode_exact(std::string_view b64, size_t size) {
  auto bytes = decode_base64(b64);
  // The decoder's own error is dropped here; the callers report kInvalidEncoding instead.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

std::optional<Algorithm> algorithm_of(const std::vector<uint8_t>& bytes) {
  // Reading bytes[0] and bytes[1] is within range because callers only pass results of
  // decode_exact, which are 42 or 74 bytes long.
  if (bytes[0] != 'E') return std::nullopt;
  if (bytes[1] == 'd') return Algorithm::pure;
  if (bytes[1] == 'D') return Algorithm::prehashed;
  return std::nullopt;
}

template <size_t N>
void copy_out(std::array<uint8_t, N>& out, const std::vector<uint8_t>& bytes, size_t offset) {
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + N), out.begin());
}

// The remainder of the first tab-separated field beginning "version:".
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    const size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    // For "file:x\tversion:1.2.0" the first field does not match and the second yields "1.2.0"; a
    // bare "version:" yields an empty view.
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

bool same_version(std::string_view signed_for, std::string_view offered) {
  const auto a = semver::parse(semver::strip_leading_v(signed_for));
  const auto b = semver::parse(semver::strip_leading_v(offered));
  if (a && b) return semver::equal_exact(*a, *b);
  // When either side does not parse, the texts are compared unchanged, so a leading "v" on only
  // one side makes them differ.
  return signed_for == offered;
}

}  // namespace

Result<PublicKey> parse_public_key_text(std::string_view text) {
  const auto lines = split_lines(text);
  // The key text needs the comment line and the key line; any further lines are not read.
  if (lines.size() < 2) return fail(kInvalidEncoding);
  const auto bytes = decode_exact(lines[1], kKeyBytes);
  if (!bytes) return fail(kInvalidEncoding);
  if (!algorithm_of(*bytes)) return fail(kUnsupportedAlgorithm);
  PublicKey key;
  copy_out(key.key_id, *bytes, 2);
  copy_out(key.key, *bytes, 10);
  return key;
}

Result<Signature> parse_signature_text(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4) return fail(kInvalidEncoding);
  const auto bytes = decode_exact(lines[1], kSignatureBytes);
  // The base64 and prefix checks come before algorithm_of, so a malformed line reports
  // kInvalidEncoding even when its algorithm is also wrong.
  if (!bytes || !lines[2].starts_with(kTrustedCommentPrefix)) return fail(kInvalidEncoding);
  const auto global = decode_exact(lines[3], 64);
  if (!global) return fail(kInvalidEncoding);
  const auto algorithm = algorithm_of(*bytes);
  if (!algorithm) return fail(kUnsupportedAlgorithm);
  Signature signature;
  signature.algorithm = *algorithm;
  copy_out(signature.key_id, *bytes, 2);
  copy_out(signature.sig, *bytes, 10);
  // Stored without the prefix; the global signature is checked over exactly this remainder.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  copy_out(signature.global_sig, *global, 0);
  return signature;
}

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  unsigned long long id = 0;
  // The last byte ends up most significant, so the id reads as a little-endian integer and is
  // printed in uppercase hex without leading zeros.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) id = (id << 8) | *byte;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llX", id);
  return hex;
}

// Returns the first trusted key whose id is equal; otherwise the error names the signature's id
// and every trusted id, joined with ", ".
Result<PublicKey> signing_key(std::span<const PublicKey> trusted, const Signature& signature) {
  for (const PublicKey& key : trusted) {
    if (key.key_id == signature.key_id) return key;
  }
  std::string trusted_ids;
  for (const PublicKey& key : trusted) {
    trusted_ids += (trusted_ids.empty() ? "" : ", ") + key_id_text(key.key_id);
  }
  return fail(std::string(kDifferentKey) + " (signed with key id " + key_id_text(signature.key_id) + "; trusted key " +
              (trusted.size() == 1 ? "id: " : "ids: ") + trusted_ids + ")");
}

std::string encode_base64(std::string_view bytes) {
  // ENCODED_LEN includes room for the NUL that sodium_bin2base64 writes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<std::string> decode_base64_text(std::string_view b64) {
  auto bytes = decode_base64(b64);
  if (!bytes) return fail(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  // Only decoded bytes that form valid UTF-8 are returned; the error quotes the base64 input with
  // a length bound, since it can be large.
  if (!strings::is_valid_utf8(text)) {
    return fail("The value \"" + strings::bounded_quote(b64) +
                "\" could not be decoded as UTF-8 text; it must be the base64-encoded contents of the release's "
                "signature file.");
  }
  return text;
}

namespace {

// Both signatures: the one over `signed_bytes` (the package, or its hash),
// then the global one over the signature and the trusted comment.
Status verify_signed_bytes(const PublicKey& key, const Signature& signature, std::span<const uint8_t> signed_bytes) {
  if (crypto_sign_verify_detached(signature.sig.data(), signed_bytes.data(), signed_bytes.size(), key.key.data()) !=
      0) {
    return fail(kVerificationFailed);
  }
  // The global message is the 64 signature bytes followed directly by the trusted comment, with no
  // separator.
  std::vector<uint8_t> global_message(signature.sig.begin(), signature.sig.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_sig.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return fail(kVerificationFailed);
  }
  return {};
}

// The version the release was signed for must be the offered one.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version) {
  const auto signed_for = signed_version(trusted_comment);
  if (!signed_for) return fail(kUnsignedVersion);
  if (!same_version(*signed_for, offered_version)) {
    return fail("The update was signed for version " + strings::bounded_quote(*signed_for) +
                " but the update endpoint announced version " + strings::bounded_quote(offered_version) +
                ". The endpoint response may have been tampered with to force installing a different release.");
  }
  return {};
}

crypto_generichash_state* hash_state(std::array<uint8_t, 384>& storage) {
  // Checked at compile time so the opaque 384-byte member can hold libsodium's state; the member's
  // alignas(64) covers its alignment.
  static_assert(sizeof(crypto_generichash_state) <= 384);
  return reinterpret_cast<crypto_generichash_state*>(storage.data());
}

}  // namespace

Result<std::vector<PublicKey>> read_trusted_keys(const std::vector<std::string>& pubkeys_b64) {
  // An empty key list is refused; otherwise the first key that fails stops the loop with that
  // key's error.
  if (pubkeys_b64.empty()) return fail(kInvalidEncoding);
  std::vector<PublicKey> keys;
  for (const std::string& pubkey_b64 : pubkeys_b64) {
    const auto text = decode_base64_text(pubkey_b64);
    if (!text) return fail(text.error());
    auto key = parse_public_key_text(*text);
    if (!key) return fail(key.error());
    keys.push_back(*key);
  }
  return keys;
}

Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data) {
  // The one key is passed as a span of one, so a mismatch gives the same id-listing error as the
  // update path.
  if (auto matched = signing_key(std::span(&key, 1), signature); !matched) return fail(std::move(matched.error()));
  if (!sodium_ready()) return fail("the cryptography library could not be initialised");

  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const uint8_t> signed_bytes = data;
  if (signature.algorithm == Algorithm::prehashed) {
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // Unkeyed BLAKE2b with a 64-byte output; for "ED" the signature covers this digest, not the
    // data.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  return verify_signed_bytes(key, signature, signed_bytes);
}

Status verify_update_signature(const std::vector<std::string>& pubkeys_b64, std::string_view signature_b64,
                               std::span<const uint8_t> package, std::string_view offered_version) {
  auto verifier = PackageVerifier::prepare(pubkeys_b64, signature_b64, offered_version);
  if (!verifier) return fail(std::move(verifier.error()));
  if (verifier->prehashed()) {
    // The whole package is hashed in one add() call, then finish() takes no bytes.
    verifier->add(package);
    return verifier->finish();
  }
  return verifier->finish(package);
}

Result<PackageVerifier> PackageVerifier::prepare(const std::vector<std::string>& pubkeys_b64,
                                                 std::string_view signature_b64, std::string_view offered_version) {
  const auto keys = read_trusted_keys(pubkeys_b64);
  if (!keys) return fail(keys.error());
  const auto signature_text = decode_base64_text(signature_b64);
  if (!signature_text) return fail(signature_text.error());
  auto signature = parse_signature_text(*signature_text);
  if (!signature) return fail(signature.error());
  // Key ids are compared before libsodium is needed and before any package bytes exist.
  auto key = signing_key(*keys, *signature);
  if (!key) return fail(std::move(key.error()));
  if (!sodium_ready()) return fail("the cryptography library could not be initialised");

  PackageVerifier verifier;
  verifier.key_ = *key;
  verifier.signature_ = std::move(*signature);
  verifier.offered_version_ = std::string(offered_version);
  // Initialises the hash state so that add() can be called directly; for the "Ed" form the state
  // is never used.
  verifier.restart();
  return verifier;
}

void PackageVerifier::add(std::span<const uint8_t> bytes) {
  crypto_generichash_update(hash_state(hash_state_), bytes.data(), bytes.size());
}

void PackageVerifier::restart() {
  crypto_generichash_init(hash_state(hash_state_), nullptr, 0, crypto_generichash_BYTES_MAX);
}

Status PackageVerifier::finish(std::span<const uint8_t> whole_package) {
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const uint8_t> signed_bytes = whole_package;
  if (prehashed()) {
    crypto_generichash_final(hash_state(hash_state_), digest.data(), digest.size());
    // Resetting after final lets the verifier hash a package again from its start without an
    // explicit restart().
    restart();
    signed_bytes = digest;
  }
  // Both signatures must pass before the version is compared, so a version mismatch is only
  // reported for correctly signed data.
  if (Status checked = verify_signed_bytes(key_, signature_, signed_bytes); !checked) return checked;
  return check_signed_version(signature_.trusted_comment, offered_version_);
}

}  // namespace wrenfold::minisign
