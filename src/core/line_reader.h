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

// Buffered (8192 bytes) line reader over a pipe. A line ends after a line
// feed or at the end of the stream; lines have no length limit. A line
// that is not valid UTF-8 is a failed read.
class LineReader {
 public:
  explicit LineReader(platform::ReadPipe pipe) : pipe_(std::move(pipe)) {}

  // The next line including its line feed (if any); nothing at the end of
  // the stream; an error text when the read failed or the line is not
  // UTF-8.
  Result<std::optional<std::string>> next_line();

  // Like next_line, but gives up waiting for more bytes at `deadline` and
  // then returns nothing, as at the end of the stream.
  Result<std::optional<std::string>> next_line(std::chrono::steady_clock::time_point deadline);

  // Closes the read end; the writer's further writes then fail.
  void close() { pipe_.close(); }

 private:
  Result<std::optional<std::string>> read_line(const std::chrono::steady_clock::time_point* deadline);

  platform::ReadPipe pipe_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

// Standard output rule: all trailing Unicode white space removed.
std::string_view strip_stdout_line(std::string_view line);
// Standard error rule: one trailing line feed, then one carriage return
// directly before it.
std::string_view strip_stderr_line(std::string_view line);

}  // namespace wrenfold::core
