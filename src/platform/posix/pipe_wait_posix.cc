/*
 * Waits up to limit for a ReadPipe's handle to become readable, using poll against a steady-clock
 * deadline, so an interrupted wait resumes with only the time that is left.
 */
#include <poll.h>

#include <cerrno>

#include "platform/process.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

Result<bool> ReadPipe::wait_readable(std::chrono::milliseconds limit) {
  pollfd entry{static_cast<int>(handle_), POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return fail(last_system_error_text());
  }
}

}  // namespace wrenfold::platform
