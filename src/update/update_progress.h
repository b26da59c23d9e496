// The update progress record: the one place that stores it and sends it to
// the pages as the event desktop-update-progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace wrenfold::update {

inline constexpr const char* kProgressEvent = "desktop-update-progress";

inline constexpr const char* kPhaseIdle = "idle";
inline constexpr const char* kPhaseChecking = "checking";
inline constexpr const char* kPhaseDownloading = "downloading";
inline constexpr const char* kPhaseVerifying = "verifying";
inline constexpr const char* kPhaseInstalling = "installing";

// {"downloaded": n, "phase": p, "total": t or null}, keys in that order.
nlohmann::json progress_record(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total);

// Stores the record as the last one, then sends it to every page.
void publish_update_progress(shell::App& app, std::string_view phase, std::uint64_t downloaded = 0,
                             std::optional<std::uint64_t> total = std::nullopt);

// A copy of the last published record; {"phase": "idle"} before the first.
nlohmann::json last_progress_record();

}  // namespace wrenfold::update
