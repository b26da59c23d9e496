// Reads a core's output stream line by line.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "lib/result.h"

namespace wrenfold::core {

// The bytes of a line longer than what the read buffer holds. Grows with
// realloc, which for large sizes moves pages instead of copying them, so a
// long line is held about once, not once per growth step.
class LongLine {
 public:
  LongLine() = default;
  LongLine(LongLine&& other) noexcept;
  LongLine& operator=(LongLine&& other) noexcept;
  LongLine(const LongLine&) = delete;
  LongLine& operator=(const LongLine&) = delete;
  ~LongLine();

  // False when memory runs out (the bytes held so far stay).
  bool append(std::string_view bytes);
  std::string_view view() const { return {data_, size_}; }
  bool empty() const { return size_ == 0; }
  // Forgets the bytes; gives large blocks back to the system.
  void clear();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Buffered (8192 bytes) line reader over a pipe. A line ends after a line
// feed or at the end of the stream; lines have no length limit. A line
// that is not valid UTF-8 is a failed read.
class LineReader {
 public:
  explicit LineReader(platform::ReadPipe pipe) : pipe_(std::move(pipe)) {}

  // The next line including its line feed (if any); nothing at the end of
  // the stream; an error text when the read failed or the line is not
  // UTF-8. The view stays valid until the next call on this reader; a line
  // that fits the read buffer is not copied at all, a longer one is held
  // once.
  Result<std::optional<std::string_view>> next_line_view();

  // Like next_line_view, but gives up waiting for more bytes at `deadline`
  // and then returns nothing, as at the end of the stream.
  Result<std::optional<std::string_view>> next_line_view(std::chrono::steady_clock::time_point deadline);

  // The same as owned texts.
  Result<std::optional<std::string>> next_line();
  Result<std::optional<std::string>> next_line(std::chrono::steady_clock::time_point deadline);

  // Closes the read end; the writer's further writes then fail.
  void close() { pipe_.close(); }

 private:
  Result<std::optional<std::string_view>> read_line(const std::chrono::steady_clock::time_point* deadline);

  platform::ReadPipe pipe_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  LongLine long_line_;
};

// Standard output rule: all trailing Unicode white space removed.
std::string_view strip_stdout_line(std::string_view line);
// Standard error rule: one trailing line feed, then one carriage return
// directly before it.
std::string_view strip_stderr_line(std::string_view line);

}  // namespace wrenfold::core
