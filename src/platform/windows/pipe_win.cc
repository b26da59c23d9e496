/*
 * Move-only owners of one end of an anonymous pipe each, holding the handle as intptr_t with -1
 * for closed. ReadPipe polls with PeekNamedPipe to wait and reads at most one chunk per call.
 * WritePipe loops until every byte is written. Moves leave the source at -1, so exactly one object
 * closes each handle, and destructors close whatever is still held.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/windows/unique_handle.h"

namespace wrenfold::platform {

namespace {

using win::handle_of;

void close_slot(intptr_t& slot) {
  // The slot becomes -1 before CloseHandle runs, so a second close does nothing.
  if (slot != -1) CloseHandle(handle_of(std::exchange(slot, -1)));
}

constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

ReadPipe::ReadPipe(ReadPipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadPipe& ReadPipe::operator=(ReadPipe&& other) noexcept {
  if (this != &other) {
    // The self check keeps `close` from shutting the handle this object is about to take back from
    // itself.
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadPipe::~ReadPipe() { close(); }

Result<bool> ReadPipe::wait_readable(std::chrono::milliseconds limit) {
  if (!is_open()) return fail(system_error_text(ERROR_INVALID_HANDLE));
  // Anonymous pipes cannot be waited on: ask how much is waiting, backing
  // off from 1 ms to 25 ms between questions while nothing comes.
  using Clock = std::chrono::steady_clock;
  // A negative limit is treated as zero: one peek, then false if nothing is waiting.
  const auto deadline = Clock::now() + std::max(limit, std::chrono::milliseconds(0));
  std::chrono::milliseconds pause(1);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle_of(handle_), nullptr, 0, nullptr, &available, nullptr)) {
      DWORD error = GetLastError();
      // Reporting readable here lets the caller's next read return 0 at once, as `read` does for a
      // broken pipe.
      if (error == ERROR_BROKEN_PIPE) return true;  // the end of the stream is readable
      return fail(system_error_text(static_cast<int>(error)));
    }
    if (available > 0) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    // Pauses run 1, 2, 4, 8, 16, then 25 ms each time, and each sleep is cut short to the time
    // left before the deadline.
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

Result<std::size_t> ReadPipe::read(std::span<char> buffer) {
  if (!is_open()) return fail(system_error_text(ERROR_INVALID_HANDLE));
  // Returns 0 without touching the handle, which is the same value that marks end of stream.
  if (buffer.empty()) return std::size_t{0};
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxChunk));
  if (ReadFile(handle_of(handle_), buffer.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
  DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE) return std::size_t{0};  // the writer is gone: end of stream
  return fail(system_error_text(static_cast<int>(error)));
}

void ReadPipe::close() { close_slot(handle_); }

WritePipe::WritePipe(WritePipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

WritePipe& WritePipe::operator=(WritePipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

WritePipe::~WritePipe() { close(); }

Status WritePipe::write_all(std::string_view data) {
  if (!is_open()) return fail(system_error_text(ERROR_INVALID_HANDLE));
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), kMaxChunk));
    if (!WriteFile(handle_of(handle_), data.data(), chunk, &written, nullptr)) return fail(last_system_error_text());
    // A zero-byte success would otherwise leave `data` unchanged and loop forever.
    if (written == 0) return fail("write made no progress");
    // For 1.5 GiB of data, the first pass writes at most 1 GiB and the next pass writes the rest.
    data.remove_prefix(written);
  }
  return {};
}

void WritePipe::close() { close_slot(handle_); }

}  // namespace wrenfold::platform
