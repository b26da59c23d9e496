// The update progress record: the one place that stores it and sends it to
// the pages as the event desktop-update-progress.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/shell_access.h"

namespace wrenfold::update {

inline constexpr const char* kProgressEvent = "desktop-update-progress";

inline constexpr const char* kPhaseIdle = "idle";
inline constexpr const char* kPhaseChecking = "checking";
inline constexpr const char* kPhaseDownloading = "downloading";
inline constexpr const char* kPhaseVerifying = "verifying";
inline constexpr const char* kPhaseInstalling = "installing";

// {"downloaded": n, "phase": p, "total": t or null}, keys in that order.
nlohmann::json progress_record(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The last published record; {"phase": "idle"} before the first.
class LastProgress {
 public:
  void store(nlohmann::json record);
  nlohmann::json get() const;

 private:
  mutable std::mutex lock_;  // guards record_
  nlohmann::json record_ = {{"phase", kPhaseIdle}};
};

// Stores the record as the last one, then sends it to every page.
void publish_update_progress(LastProgress& last, services::ShellAccess& shell, std::string_view phase,
                             std::uint64_t downloaded = 0, std::optional<std::uint64_t> total = std::nullopt);

}  // namespace wrenfold::update
