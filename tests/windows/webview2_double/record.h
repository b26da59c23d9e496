// What the engine double saw and did, in order: one JSON object per entry
// ("seq", "kind" and the entry's fields). Entries are also appended, one
// line each, to the journal file named by WRENFOLD_WEBVIEW2_DOUBLE_JOURNAL,
// so that a test reads them after the program has ended. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenfold::webview2_double {

class Record {
 public:
  // Opens the journal (nothing when `journal_path` is empty).
  void open_journal(const std::wstring& journal_path);

  // Adds an entry of `kind` with `fields` (an object); returns its seq.
  std::uint64_t add(const std::string& kind, nlohmann::json fields = nlohmann::json::object());
  // A broken rule of the engine's contract by the program under test.
  void violation(const std::string& what, nlohmann::json fields = nlohmann::json::object());

  // Entries with seq >= `since`.
  nlohmann::json entries(std::uint64_t since = 0) const;
  std::uint64_t next_seq() const;
  // The first entry with seq >= `since` that `pattern` matches, waiting at
  // most `limit` for it; null when none came.
  nlohmann::json wait_for(const nlohmann::json& pattern, std::uint64_t since, std::chrono::milliseconds limit) const;

  // Whether `entry` matches `pattern`: every key of the pattern is in the
  // entry with an equal value; a pattern value {"$prefix": TEXT} or
  // {"$contains": TEXT} matches strings starting with or containing TEXT,
  // and an object pattern matches an object entry field by field.
  static bool matches(const nlohmann::json& entry, const nlohmann::json& pattern);

 private:
  mutable std::mutex mutex_;  // guards entries_ and the journal
  mutable std::condition_variable added_;
  std::vector<nlohmann::json> entries_;
  std::FILE* journal_ = nullptr;
};

}  // namespace wrenfold::webview2_double
