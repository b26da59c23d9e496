/*
 * Thin wrappers over ReadFile, WriteFile and CloseHandle for handles kept as intptr_t. Each read
 * or write moves at most one chunk of 1 GiB and reports how many bytes it moved, so callers loop
 * over the rest. Failures come back as system error text, except that a broken pipe on read counts
 * as end of stream.
 */
#include <windows.h>

#include <algorithm>

#include "platform/handle_io.h"
#include "platform/system_error.h"
#include "platform/windows/unique_handle.h"

namespace wrenfold::platform {
namespace {

using windows::handle_of;

// The most one ReadFile or WriteFile is asked to move.
constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

Result<std::size_t> read_some_from_handle(intptr_t handle, std::span<char> buffer) {
  DWORD got = 0;
  // Without the min, a size over 4 GiB would wrap when cast to the 32-bit DWORD.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxChunk));
  if (ReadFile(handle_of(handle), buffer.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
  DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE) return std::size_t{0};  // the writer is gone: end of stream
  return fail(system_error_text(static_cast<int>(error)));
}

Result<std::size_t> write_some_to_handle(intptr_t handle, std::string_view data, Sink) {
  DWORD written = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), kMaxChunk));
  // The write may be partial: `written` can be below `chunk`, and the caller must send the
  // remainder.
  if (!WriteFile(handle_of(handle), data.data(), chunk, &written, nullptr)) return fail(last_system_error_text());
  return static_cast<std::size_t>(written);
}

void close_handle(intptr_t handle) { CloseHandle(handle_of(handle)); }

// The same text the pipe classes give for a handle that is not open.
std::string not_open_text() { return system_error_text(ERROR_INVALID_HANDLE); }

}  // namespace wrenfold::platform
