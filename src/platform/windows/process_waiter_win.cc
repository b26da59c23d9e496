/*
 * Holds a process handle opened with only SYNCHRONIZE access and uses it to wait for that process
 * to end. A handle of -1 means the waiter is empty. `open` yields nothing for pid 0 or when
 * OpenProcess fails. Moves hand the handle over, and the destructor closes it.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/process.h"
#include "platform/windows/unique_handle.h"

namespace wrenfold::platform {

std::optional<ProcessWaiter> ProcessWaiter::open(std::uint32_t pid) {
  // Pid 0 is refused before any OpenProcess call.
  if (pid == 0) return std::nullopt;
  // The right to wait for the process and nothing else.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  return ProcessWaiter(windows::slot_of(process));
}

ProcessWaiter::ProcessWaiter(ProcessWaiter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ProcessWaiter& ProcessWaiter::operator=(ProcessWaiter&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(windows::handle_of(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ProcessWaiter::~ProcessWaiter() {
  if (handle_ != -1) CloseHandle(windows::handle_of(handle_));
}

bool ProcessWaiter::wait_for_exit(std::chrono::milliseconds limit) {
  // A moved-from waiter cannot wait, so it reports that the process has not exited.
  if (handle_ == -1) return false;
  // INFINITE is 0xFFFFFFFF: stay below it.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
  // A negative limit polls once, and a huge one caps near 49.7 days. Only a signalled process
  // gives true; a timeout or a failed wait both give false.
  return WaitForSingleObject(windows::handle_of(handle_), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

}  // namespace wrenfold::platform
