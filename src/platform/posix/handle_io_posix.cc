#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/handle_io.h"
#include "platform/system_error.h"

namespace wrenfold::platform {
namespace {

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

// Keeps SIGPIPE away from the calling thread while it writes to a pipe whose
// reader may be gone, so that such a write fails with EPIPE instead of ending
// the process. Only this thread's mask changes, and only for the write; a
// SIGPIPE that the write itself raised is taken off the pending set again.
class SigpipeShield {
 public:
  SigpipeShield() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) pending_before_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
  }
  SigpipeShield(const SigpipeShield&) = delete;
  SigpipeShield& operator=(const SigpipeShield&) = delete;

  void write_failed_with_epipe() { raised_ = true; }

  ~SigpipeShield() {
    if (raised_ && !pending_before_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool pending_before_ = false;
  bool raised_ = false;
};

}  // namespace

Result<std::size_t> read_some_from_handle(intptr_t handle, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_of(handle), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_system_error_text());
  }
}

Result<std::size_t> write_some_to_handle(intptr_t handle, std::string_view data, Sink sink) {
  // Only a pipe's reader can be gone; a file's writes skip the shield's
  // system calls.
  std::optional<SigpipeShield> shield;
  if (sink == Sink::pipe) shield.emplace();
  for (;;) {
    ssize_t n = ::write(fd_of(handle), data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EPIPE && shield) shield->write_failed_with_epipe();
    return fail(system_error_text(error));
  }
}

void close_handle(intptr_t handle) { ::close(fd_of(handle)); }

std::string not_open_text() { return system_error_text(EBADF); }

}  // namespace wrenfold::platform
