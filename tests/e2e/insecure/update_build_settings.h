// Update settings of a shell build whose endpoint is not https: such a
// build must refuse to start.
#pragma once

namespace wrenfold::build {

inline constexpr const char* kUpdateEndpoints[] = {"https://127.0.0.1:1/ok.json", "http://127.0.0.1:1/latest.json",
                                                   nullptr};
inline constexpr const char* kUpdatePubkeys[] = {nullptr};
inline constexpr const char* kUpdateCaPem = "";
inline constexpr bool kRequireManifestSignature = true;

}  // namespace wrenfold::build
