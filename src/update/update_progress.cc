/*
 * Keeps the last progress record in a mutex-guarded global and sends each new record to the shell;
 * readers get a copy taken under the same lock.
 */
#include "update/update_progress.h"

#include <mutex>

namespace wrenfold::update {
namespace {

std::mutex record_lock;
nlohmann::json last_record = {{"phase", kPhaseIdle}};  // guarded by record_lock

}  // namespace

nlohmann::json progress_record(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // nlohmann::json keeps object keys sorted, which is the order wanted here.
  nlohmann::json record;
  record["downloaded"] = downloaded;
  record["phase"] = phase;
  // An unknown total is stored as JSON null rather than left out, so the key is always present.
  record["total"] = total ? nlohmann::json(*total) : nlohmann::json(nullptr);
  return record;
}

void publish_update_progress(shell::App& app, std::string_view phase, std::uint64_t downloaded,
                             std::optional<std::uint64_t> total) {
  nlohmann::json record = progress_record(phase, downloaded, total);
  {
    std::lock_guard guard(record_lock);
    last_record = record;
  }
  // Without a shell the record is only stored.
  if (app.shell != nullptr) app.shell->emit(kProgressEvent, record);
}

nlohmann::json last_progress_record() {
  std::lock_guard guard(record_lock);
  return last_record;
}

}  // namespace wrenfold::update
