// The update caller check: only the status page and the current reader
// page may start, watch or cancel an update.
#pragma once

#include <optional>
#include <string>

#include "lib/result.h"

namespace wrenfold::update {

inline constexpr const char* kNotCurrentReaderText = "更新入口仅供当前阅读器使用。";

// Succeeds for a page on the asset origin (scheme, host and port of
// `asset_root_url`), or a page whose origin is
// `current_core_origin`.
Status verify_update_caller(const std::string& page_url, const std::string& asset_root_url,
                            const std::optional<std::string>& current_core_origin);

}  // namespace wrenfold::update
