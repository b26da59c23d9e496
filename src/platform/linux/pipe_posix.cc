#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/process.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

namespace {

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

void close_handle(intptr_t& handle) {
  if (handle != -1) ::close(fd_of(std::exchange(handle, -1)));
}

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

ReadPipe::ReadPipe(ReadPipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadPipe& ReadPipe::operator=(ReadPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadPipe::~ReadPipe() { close(); }

Result<std::size_t> ReadPipe::read(std::span<char> buffer) {
  if (!is_open()) return fail(system_error_text(EBADF));
  for (;;) {
    ssize_t n = ::read(fd_of(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_system_error_text());
  }
}

void ReadPipe::close() { close_handle(handle_); }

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
  if (!is_open()) return fail(system_error_text(EBADF));
  SigpipeShield shield;
  while (!data.empty()) {
    ssize_t n = ::write(fd_of(handle_), data.data(), data.size());
    if (n < 0) {
      int error = errno;
      if (error == EINTR) continue;
      if (error == EPIPE) shield.write_failed_with_epipe();
      return fail(system_error_text(error));
    }
    if (n == 0) return fail("write made no progress");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void WritePipe::close() { close_handle(handle_); }

}  // namespace wrenfold::platform
