#include "services/core_log.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/file.h"
#include "services/data_folder.h"

namespace wrenfold::shell {
namespace {

// The log sink: created by the first open_core_log, never destroyed. The
// mutex guards the open file and nothing else.
struct LogSink {
  std::mutex lock;
  platform::AppendFile file;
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
  LogSink& s = sink_for_open();
  std::lock_guard guard(s.lock);
  s.file = std::move(*file);  // closes the file held before
  return {};
}

void append_core_log(std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line =
      format_core_log_line(std::chrono::duration_cast<std::chrono::seconds>(now).count(), message);
  LogSink* s = sink.load(std::memory_order_acquire);
  if (s == nullptr) return;
  std::lock_guard guard(s->lock);
  if (auto size = platform::file_size(core_log_path()); size && *size >= kCoreLogRotateBytes) {
    rotate(*s);
  }
  if (s->file.is_open()) (void)s->file.write_all(line);
}

}  // namespace wrenfold::shell
