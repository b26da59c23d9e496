#include "services/core_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "lib/strings/masked_text.h"
#include "platform/file.h"
#include "services/data_folder.h"

namespace wrenfold::services {
namespace {

// The log sink: created by the first open_core_log, never destroyed. The
// mutex guards the open file and the path it was opened at (asked for its
// size before every line).
struct LogSink {
  std::mutex lock;
  platform::AppendFile file;
  std::filesystem::path path;
};

std::once_flag sink_created;
std::atomic<LogSink*> sink{nullptr};

LogSink& sink_for_open() {
  std::call_once(sink_created, [] { sink.store(new LogSink(), std::memory_order_release); });
  return *sink.load(std::memory_order_acquire);
}

Result<platform::AppendFile> open_log_file() {
  if (auto made = platform::create_folders(core_log_folder()); !made) {
    return fail("create data dir: " + made.error());
  }
  auto file = platform::AppendFile::open(core_log_path());
  if (!file) return fail("open core log: " + file.error());
  return file;
}

void rotate(LogSink& s) {
  s.file.close();
  const auto folder = core_log_folder();
  platform::rename_replacing(folder / "core.log.2", folder / "core.log.3");
  platform::rename_replacing(folder / "core.log.1", folder / "core.log.2");
  platform::rename_replacing(folder / "core.log", folder / "core.log.1");
  if (auto file = open_log_file()) s.file = std::move(*file);
}

}  // namespace

std::string format_core_log_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] ";
  line.append(message);
  line.push_back('\n');
  return line;
}

Status open_core_log() {
  auto file = open_log_file();
  if (!file) return fail(file.error());
  std::filesystem::path path = core_log_path();
  LogSink& s = sink_for_open();
  std::lock_guard guard(s.lock);
  s.file = std::move(*file);  // closes the file held before
  s.path = std::move(path);
  return {};
}

void append_core_log(std::string_view message) { append_core_log_masked({}, message, {}, {}); }

void append_core_log_masked(std::string_view prefix, std::string_view text, std::string_view secret,
                            std::string_view mask) {
  // "[<seconds>] ", formatted without allocating; the clock is read before
  // the lock is taken.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  char head[32];
  head[0] = '[';
  char* end = std::to_chars(head + 1, head + sizeof head - 2, seconds).ptr;
  *end++ = ']';
  *end++ = ' ';
  const std::string_view stamp(head, static_cast<std::size_t>(end - head));

  LogSink* s = sink.load(std::memory_order_acquire);
  if (s == nullptr) return;
  std::lock_guard guard(s->lock);
  if (auto size = platform::file_size(s->path); size && *size >= kCoreLogRotateBytes) {
    rotate(*s);
  }
  if (!s->file.is_open()) return;

  // A line of ordinary length is put together on the stack and written with
  // one plain write.
  constexpr std::size_t kShortLine = 4096;
  if (stamp.size() + prefix.size() + text.size() + 1 <= kShortLine &&
      (secret.empty() || text.find(secret) == std::string_view::npos)) {
    char line[kShortLine];
    char* at = line;
    for (std::string_view piece : {stamp, prefix, text, std::string_view("\n")}) {
      if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
    (void)s->file.write_all(std::string_view(line, static_cast<std::size_t>(at - line)));
    return;
  }

  // Otherwise the pieces of the line go out a batch at a time, without
  // copying the text; a failed write drops the rest of the line.
  std::array<std::string_view, 64> batch;
  std::size_t count = 0;
  bool failed = false;
  auto add = [&](std::string_view piece) {
    if (failed || piece.empty()) return;
    batch[count++] = piece;
    if (count == batch.size()) {
      failed = !s->file.write_all(std::span<const std::string_view>(batch.data(), count));
      count = 0;
    }
  };
  add(stamp);
  add(prefix);
  strings::for_each_piece(text, secret, mask, add);
  add("\n");
  if (!failed && count != 0) (void)s->file.write_all(std::span<const std::string_view>(batch.data(), count));
}

}  // namespace wrenfold::services
