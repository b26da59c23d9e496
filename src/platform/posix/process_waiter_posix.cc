/*
 * ProcessWaiter watches a process by its pid through a pidfd, which poll reports as readable once
 * the process ends, and tells whether that happened within a time limit. handle_ owns the
 * descriptor and is -1 when there is none. The destructor and move assignment close it.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/posix/pidfd.h"
#include "platform/process.h"

namespace wrenfold::platform {

std::optional<ProcessWaiter> ProcessWaiter::open(std::uint32_t pid) {
  // 0 and values above INT_MAX cannot be a valid pid_t for one process, so they are refused before
  // the cast.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  // A pidfd is close-on-exec and lets nothing but waiting (and signals we
  // never send) be done with the process.
  int fd = posix::open_pidfd(static_cast<pid_t>(pid));
  if (fd < 0) return std::nullopt;
  return ProcessWaiter(fd);
}

ProcessWaiter::ProcessWaiter(ProcessWaiter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ProcessWaiter& ProcessWaiter::operator=(ProcessWaiter&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ProcessWaiter::~ProcessWaiter() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

bool ProcessWaiter::wait_for_exit(std::chrono::milliseconds limit) {
  if (handle_ == -1) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(limit, std::chrono::milliseconds(0));
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounding up keeps the wait from ending a fraction of a millisecond early, and clamping keeps
    // the timeout within int.
    int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    pollfd entry{static_cast<int>(handle_), POLLIN, 0};
    int rc = ::poll(&entry, 1, timeout);
    if (rc > 0) return (entry.revents & (POLLIN | POLLHUP)) != 0;
    if (rc == 0) return false;
    // On EINTR the loop recomputes the time left and polls again; any other error counts as not
    // ended.
    if (errno != EINTR) return false;
  }
}

}  // namespace wrenfold::platform
