#include "core/line_reader.h"

#include <algorithm>
#include <cstring>

#include "lib/utf8.h"

namespace wrenfold::core {

Result<std::optional<std::string>> LineReader::next_line() { return read_line(nullptr); }

Result<std::optional<std::string>> LineReader::next_line(std::chrono::steady_clock::time_point deadline) {
  return read_line(&deadline);
}

Result<std::optional<std::string>> LineReader::read_line(const std::chrono::steady_clock::time_point* deadline) {
  std::string line;
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const void* feed = std::memchr(start, '\n', end_ - begin_);
      const std::size_t take = feed ? static_cast<const char*>(feed) - start + 1 : end_ - begin_;
      line.append(start, take);
      begin_ += take;
      if (feed) break;
    }
    if (ended_) break;
    if (deadline != nullptr) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      auto readable = pipe_.wait_readable(std::max(left, std::chrono::milliseconds(0)));
      if (!readable) return fail(readable.error());
      if (!*readable) return std::nullopt;
    }
    auto got = pipe_.read(buffer_);
    if (!got) return fail(got.error());
    begin_ = 0;
    end_ = *got;
    if (*got == 0) ended_ = true;
  }
  if (line.empty() && ended_) return std::nullopt;
  if (!platform::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  return line;
}

std::string_view strip_stdout_line(std::string_view line) { return platform::trim_unicode_whitespace_end(line); }

std::string_view strip_stderr_line(std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return line;
}

}  // namespace wrenfold::core
