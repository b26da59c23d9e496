/*
 * Splits a core's output pipe into lines. read_line hands out a line straight from the fixed
 * buffer when its line feed is already there, and otherwise gathers the pieces in a LongLine that
 * is emptied at the start of the next call. The four public reads share read_line, differ only in
 * deadline and copying, and every line is checked as UTF-8 first.
 */
#include "core/line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/strings/utf8.h"

namespace wrenfold::core {

namespace {

// Blocks of this size and above come from their own mapping in glibc's
// allocator; realloc then grows them by remapping pages.
constexpr std::size_t kReleaseAbove = std::size_t{1} << 20;

// Most output is ASCII: eight bytes at a time, then the full check only for
// a line that has other bytes.
bool is_valid_utf8_line(std::string_view line) {
  std::size_t i = 0;
  // Once a word holds a byte of 0x80 or more, the full check starts at that word; the bytes before
  // it are ASCII, so no multibyte sequence begins earlier.
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return strings::is_valid_utf8(line.substr(i));
  }
  for (; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) >= 0x80) return strings::is_valid_utf8(line.substr(i));
  }
  return true;
}

Result<std::optional<std::string>> owned(Result<std::optional<std::string_view>> line) {
  if (!line) return fail(line.error());
  if (!*line) return std::nullopt;
  return std::string(**line);
}

}  // namespace

LongLine::LongLine(LongLine&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

LongLine& LongLine::operator=(LongLine&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

LongLine::~LongLine() { std::free(data_); }

bool LongLine::append(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) {
    // Refusing growth past half the address space keeps the sum and the doubling below from
    // wrapping.
    if (bytes.size() > SIZE_MAX / 2 - size_) return false;
    // Doubles, but never below the bytes needed or 16384: empty, appending 100 bytes gives 16384;
    // holding 16384, appending 20000 gives 36384.
    std::size_t wanted = std::max({capacity_ * 2, size_ + bytes.size(), std::size_t{16384}});
    void* grown = std::realloc(data_, wanted);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void LongLine::clear() {
  size_ = 0;
  // Blocks under 1 MiB stay for the next long line; larger ones are freed so one huge line does
  // not keep its memory.
  if (capacity_ >= kReleaseAbove) {
    std::free(std::exchange(data_, nullptr));
    capacity_ = 0;
  }
}

Result<std::optional<std::string_view>> LineReader::next_line_view() { return read_line(nullptr); }

Result<std::optional<std::string_view>> LineReader::next_line_view(std::chrono::steady_clock::time_point deadline) {
  return read_line(&deadline);
}

Result<std::optional<std::string>> LineReader::next_line() { return owned(read_line(nullptr)); }

Result<std::optional<std::string>> LineReader::next_line(std::chrono::steady_clock::time_point deadline) {
  return owned(read_line(&deadline));
}

Result<std::optional<std::string_view>> LineReader::read_line(const std::chrono::steady_clock::time_point* deadline) {
  // Emptying the long line here is what ends the previous call's view when that view pointed into
  // it.
  long_line_.clear();
  std::string_view line;
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const void* feed = std::memchr(start, '\n', end_ - begin_);
      const std::size_t take = feed ? static_cast<const char*>(feed) - start + 1 : end_ - begin_;
      begin_ += take;
      if (feed && long_line_.empty()) {
        // The whole line is in the buffer: hand out a view of it.
        line = std::string_view(start, take);
        break;
      }
      if (!long_line_.append(std::string_view(start, take))) return fail("out of memory for a line of output");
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
    // A zero-byte read marks the end; the next pass finds nothing buffered and breaks.
    if (*got == 0) ended_ = true;
  }
  if (line.empty()) line = long_line_.view();
  // A final line without a line feed is still returned; only an end with no bytes at all gives
  // nothing.
  if (line.empty() && ended_) return std::nullopt;
  if (!is_valid_utf8_line(line)) return fail("stream did not contain valid UTF-8");
  return line;
}

std::string_view strip_stdout_line(std::string_view line) { return strings::trim_unicode_whitespace_end(line); }

std::string_view strip_stderr_line(std::string_view line) {
  // Only a carriage return right before the final line feed goes: "ab\r\n" gives "ab", while
  // "ab\r" stays as it is.
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return line;
}

}  // namespace wrenfold::core
