/*
 * Implements ChildProcess on Windows around a process handle kept as an integer slot, where -1
 * means no handle. try_wait polls and wait blocks, both through ended_status. The first exit text
 * seen is cached in exit_text_, so later calls return it without touching the handle. reset only
 * closes the handle and clears the state.
 */
#include <windows.h>

#include <utility>

#include "lib/exit_status/exit_status.h"
#include "platform/system_error.h"
#include "platform/windows/child_access.h"
#include "platform/windows/unique_handle.h"

namespace wrenfold::platform {

namespace {

using windows::handle_of;

// Exit code of an ended process; nothing while it runs.
Result<std::optional<std::string>> ended_status(HANDLE process, DWORD wait_ms) {
  DWORD rc = WaitForSingleObject(process, wait_ms);
  // A zero-timeout poll that times out means the process still runs: the result is an empty
  // optional, not an error.
  if (rc == WAIT_TIMEOUT) return std::optional<std::string>();
  if (rc != WAIT_OBJECT_0) return fail(last_system_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail(last_system_error_text());
  return std::optional<std::string>(exit_status::exit_status_text(code));
}

}  // namespace

ChildProcess ChildAccess::adopt(HANDLE process, DWORD pid) {
  ChildProcess child;
  child.pid_ = pid;
  child.handle_ = windows::slot_of(process);
  return child;
}

// Closing the handle leaves the process running: nothing is killed here.
void ChildProcess::reset() noexcept {
  // std::exchange puts -1 in place before the close, so a second reset closes nothing.
  if (handle_ != -1) CloseHandle(handle_of(std::exchange(handle_, -1)));
  pid_ = 0;
  exit_text_.reset();
}

Result<std::optional<std::string>> ChildProcess::try_wait() {
  if (exit_text_) return exit_text_;
  if (handle_ == -1) return fail(system_error_text(ERROR_INVALID_HANDLE));
  auto status = ended_status(handle_of(handle_), 0);
  if (status && *status) exit_text_ = **status;
  return status;
}

Status ChildProcess::terminate() {
  if (exit_text_) return {};
  if (handle_ == -1) return fail(system_error_text(ERROR_INVALID_HANDLE));
  if (TerminateProcess(handle_of(handle_), 1)) return {};
  // Read before the wait below, which could replace the thread's last error.
  DWORD error = GetLastError();
  // Access is refused for a process that has already ended.
  if (WaitForSingleObject(handle_of(handle_), 0) == WAIT_OBJECT_0) return {};
  return fail(system_error_text(static_cast<int>(error)));
}

Status ChildProcess::wait() {
  if (exit_text_) return {};
  if (handle_ == -1) return fail(system_error_text(ERROR_INVALID_HANDLE));
  auto status = ended_status(handle_of(handle_), INFINITE);
  if (!status) return fail(status.error());
  // An INFINITE wait is not expected to time out; if it does, it is reported as an error.
  if (!*status) return fail(system_error_text(WAIT_TIMEOUT));
  exit_text_ = **status;
  return {};
}

}  // namespace wrenfold::platform
