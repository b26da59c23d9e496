/*
 * Builds the progress record, keeps the latest one under a mutex for readers on any thread, and
 * publishes each new one to the pages.
 */
#include "update/progress.h"

namespace wrenfold::update {

nlohmann::json progress_record(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // nlohmann::json keeps object keys sorted, which is the order wanted here.
  nlohmann::json record;
  record["downloaded"] = downloaded;
  record["phase"] = phase;
  record["total"] = total ? nlohmann::json(*total) : nlohmann::json(nullptr);
  return record;
}

void LastProgress::store(nlohmann::json record) {
  std::lock_guard guard(lock_);
  record_ = std::move(record);
}

nlohmann::json LastProgress::get() const {
  std::lock_guard guard(lock_);
  return record_;
}

void publish_update_progress(LastProgress& last, services::ShellAccess& shell, std::string_view phase,
                             std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // Stored before it is sent, so get() returns this record or a later one to any page reacting to
  // the event.
  nlohmann::json record = progress_record(phase, downloaded, total);
  last.store(record);
  shell.emit(kProgressEvent, record);
}

}  // namespace wrenfold::update
