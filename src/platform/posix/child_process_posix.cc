#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lib/threads/detached_thread.h"
#include "lib/exit_status/exit_status.h"
#include "platform/posix/child_access.h"
#include "platform/posix/pidfd.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

namespace {

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

std::string status_text(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return exit_status::exit_status_text(static_cast<std::uint32_t>(info.si_status));
  return exit_status::signal_status_text(info.si_status);  // CLD_KILLED, CLD_DUMPED
}

// waitid on our own child; `options` adds WNOHANG or not. Returns false with
// errno set on failure; info.si_pid stays 0 while the child runs.
bool wait_child(std::uint32_t pid, siginfo_t& info, int options) {
  for (;;) {
    info = siginfo_t{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | options) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

ChildProcess ChildAccess::adopt(pid_t pid) {
  ChildProcess child;
  child.pid_ = static_cast<std::uint32_t>(pid);
  // The pid cannot be reused before we reap it, so this names our child.
  // Without pidfd support (kernels before 5.3) signals go by pid instead.
  int fd = posix::open_pidfd(pid);
  child.handle_ = fd >= 0 ? fd : -1;
  return child;
}

// Closes the handle; reaps the child if it has ended, or leaves a thread
// behind that reaps it when it ends. Never signals it.
void ChildProcess::reset() noexcept {
  if (handle_ != -1) ::close(fd_of(std::exchange(handle_, -1)));
  std::uint32_t pid = std::exchange(pid_, 0);
  bool reaped = exit_text_.has_value();
  exit_text_.reset();
  if (pid == 0 || reaped) return;

  siginfo_t info;
  if (!wait_child(pid, info, WNOHANG) || info.si_pid != 0) return;  // reaped now, or not ours to reap
  // Still running and nobody will wait for it any more: a detached thread
  // reaps it when it ends, so that it does not stay a zombie for the rest of
  // this process's life. If no thread can be made, it stays a zombie.
  (void)threads::start_detached([pid] {
    siginfo_t ended;
    wait_child(pid, ended, 0);
  });
}

Result<std::optional<std::string>> ChildProcess::try_wait() {
  if (exit_text_) return exit_text_;
  if (pid_ == 0) return fail(system_error_text(ECHILD));
  siginfo_t info;
  if (!wait_child(pid_, info, WNOHANG)) return fail(last_system_error_text());
  if (info.si_pid == 0) return std::optional<std::string>();
  exit_text_ = status_text(info);
  return exit_text_;
}

Status ChildProcess::terminate() {
  if (exit_text_) return {};  // already ended and reaped
  if (pid_ == 0) return fail(system_error_text(ESRCH));
  int rc = handle_ != -1 ? posix::signal_pidfd(fd_of(handle_), SIGKILL)
                         : ::kill(static_cast<pid_t>(pid_), SIGKILL);
  // ESRCH: it has ended already and only waits to be reaped.
  if (rc != 0 && errno != ESRCH) return fail(last_system_error_text());
  return {};
}

Status ChildProcess::wait() {
  if (exit_text_) return {};
  if (pid_ == 0) return fail(system_error_text(ECHILD));
  siginfo_t info;
  if (!wait_child(pid_, info, 0)) return fail(last_system_error_text());
  exit_text_ = status_text(info);
  return {};
}

}  // namespace wrenfold::platform
