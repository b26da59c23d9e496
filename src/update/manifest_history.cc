/*
 * Reads and stores the newest accepted manifest issue time as decimal text ending in a line feed.
 * remember_issued reads the stored value first, so the stored time only ever moves forward.
 */
#include "update/manifest_history.h"

#include <charconv>
#include <string>

#include "platform/file.h"

namespace wrenfold::update {
namespace {

// Far more than the 20 digits and line feed of any time.
constexpr std::size_t kMaxHistoryBytes = 64;

}  // namespace

std::optional<UnixSeconds> read_newest_issued(const std::filesystem::path& file) {
  auto text = platform::read_small_file(file, kMaxHistoryBytes);
  // A file without its final line feed, such as one that was cut short, reads as holding nothing.
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  text->pop_back();
  UnixSeconds issued = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, issued);
  // The whole line must be digits. "12x" fails on the stop position, and a leading sign is refused
  // explicitly.
  if (error != std::errc() || stop != end || text->front() == '-' || text->front() == '+') return std::nullopt;
  return issued;
}

Status remember_issued(const std::filesystem::path& file, UnixSeconds issued) {
  // An equal or later stored time means no write at all; an unreadable file is simply overwritten.
  if (auto stored = read_newest_issued(file); stored && *stored >= issued) return {};
  if (auto made = platform::create_folders(file.parent_path()); !made) return made;
  return platform::replace_file(file, std::to_string(issued) + "\n");
}

}  // namespace wrenfold::update
