// Release keys and signatures made by the real minisign tool, for tests and
// benchmarks of the update download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::testing {

// Two key pairs, "a" and "b", made with `minisign -G -W` in a temporary
// folder that goes away with the object.
class ReleaseSigner {
 public:
  static Result<ReleaseSigner> create(const std::filesystem::path& minisign);

  ReleaseSigner(ReleaseSigner&& other) noexcept;
  ReleaseSigner& operator=(ReleaseSigner&&) = delete;
  ReleaseSigner(const ReleaseSigner&) = delete;
  ~ReleaseSigner();

  // The `pubkey` setting for key `name`: base64 of the public key file.
  std::string pubkey_b64(std::string_view name = "a") const;

  // The signature text of `file` made with key `name` and
  // `trusted_comment`, in base64 as a manifest carries it. `legacy` signs
  // the data itself ("Ed"), otherwise its BLAKE2b-512 hash ("ED").
  Result<std::string> sign_file_b64(const std::filesystem::path& file, std::string_view trusted_comment,
                                    std::string_view name = "a", bool legacy = false);
  // The same for bytes in memory.
  Result<std::string> sign_b64(std::span<const std::uint8_t> data, std::string_view trusted_comment,
                               std::string_view name = "a", bool legacy = false);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  ReleaseSigner() = default;

  std::filesystem::path minisign_;
  std::filesystem::path folder_;
  int count_ = 0;
};

}  // namespace wrenfold::testing
