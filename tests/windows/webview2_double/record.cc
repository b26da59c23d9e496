/*
 * Keeps an append-only, mutex-guarded log of JSON entries in which each entry's seq is its index
 * in entries_, and copies each entry as one line to an optional journal file. add stamps an entry
 * and wakes any thread blocked in wait_for. entries and wait_for read from a given seq onwards,
 * and wait_for uses matches to pick the first entry that fits. Only entries added after
 * open_journal reach the file.
 */
#include "record.h"

#include <windows.h>

namespace wrenfold::webview2_double {

using nlohmann::json;

void Record::open_journal(const std::wstring& journal_path) {
  std::lock_guard lock(mutex_);
  // A second call keeps the file that is already open. An empty path leaves the journal off, so
  // add keeps entries in memory only.
  if (journal_ || journal_path.empty()) return;
  journal_ = _wfopen(journal_path.c_str(), L"ab");
}

std::uint64_t Record::add(const std::string& kind, json fields) {
  // A non-object value is wrapped so that the stamps below can be set as keys; for example, 5
  // becomes {"value": 5}.
  if (!fields.is_object()) fields = json{{"value", std::move(fields)}};
  std::uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    // seq is taken and the entry is appended under the same lock. So seq always equals the entry's
    // index in entries_, and the journal lines come out in seq order.
    seq = entries_.size();
    fields["seq"] = seq;
    fields["kind"] = kind;
    fields["thread"] = GetCurrentThreadId();
    if (journal_) {
      // Writes one compact line per entry, replacing invalid UTF-8 instead of throwing. The line
      // is flushed at once so the file holds every entry even if the process ends abruptly.
      std::string line = fields.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      std::fwrite(line.data(), 1, line.size(), journal_);
      std::fflush(journal_);
    }
    entries_.push_back(std::move(fields));
  }
  // Notified after the lock is released, so a woken waiter can take it straight away.
  added_.notify_all();
  return seq;
}

void Record::violation(const std::string& what, json fields) {
  fields["what"] = what;
  add("violation", std::move(fields));
}

json Record::entries(std::uint64_t since) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (std::size_t i = since; i < entries_.size(); ++i) out.push_back(entries_[i]);
  return out;
}

std::uint64_t Record::next_seq() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

json Record::wait_for(const json& pattern, std::uint64_t since, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  std::size_t next = since;
  for (;;) {
    // next survives across waits, so each entry is checked only once.
    for (; next < entries_.size(); ++next) {
      if (matches(entries_[next], pattern)) return entries_[next];
    }
    // A timeout returns null only when nothing arrived since the last scan. Otherwise the
    // newcomers are scanned first, and the next wait, whose deadline has passed, returns at once.
    if (added_.wait_until(lock, deadline) == std::cv_status::timeout && next == entries_.size()) return nullptr;
  }
}

bool Record::matches(const json& entry, const json& pattern) {
  if (pattern.is_object() && pattern.size() == 1 && pattern.begin().key().starts_with("$")) {
    if (!entry.is_string() || !pattern.begin()->is_string()) return false;
    const std::string& text = entry.get_ref<const std::string&>();
    const std::string& part = pattern.begin()->get_ref<const std::string&>();
    if (pattern.begin().key() == "$prefix") return text.starts_with(part);
    if (pattern.begin().key() == "$contains") return text.find(part) != std::string::npos;
    return false;
  }
  // Other objects match as subsets: keys the pattern lacks are ignored, and each pattern value is
  // matched recursively.
  if (pattern.is_object()) {
    if (!entry.is_object()) return false;
    for (auto& [key, value] : pattern.items()) {
      auto found = entry.find(key);
      if (found == entry.end() || !matches(*found, value)) return false;
    }
    return true;
  }
  return entry == pattern;
}

}  // namespace wrenfold::webview2_double
