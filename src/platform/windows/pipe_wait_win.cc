#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/windows/unique_handle.h"

namespace wrenfold::platform {

using windows::handle_of;

Result<bool> ReadPipe::wait_readable(std::chrono::milliseconds limit) {
  if (!is_open()) return fail(system_error_text(ERROR_INVALID_HANDLE));
  // Anonymous pipes cannot be waited on: ask how much is waiting, backing
  // off from 1 ms to 25 ms between questions while nothing comes.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(limit, std::chrono::milliseconds(0));
  std::chrono::milliseconds pause(1);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle_of(handle_), nullptr, 0, nullptr, &available, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return true;  // the end of the stream is readable
      return fail(system_error_text(static_cast<int>(error)));
    }
    if (available > 0) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

}  // namespace wrenfold::platform
