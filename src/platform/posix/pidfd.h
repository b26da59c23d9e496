// Process file descriptors (Linux 5.3 and later), called through syscall()
// so that the C library's version does not matter (internal).
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace wrenfold::platform::posix {

// A close-on-exec descriptor that refers to process `pid`, or -1 with errno.
inline int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

// Sends `signal` to the process behind `pidfd`; 0, or -1 with errno.
inline int signal_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace wrenfold::platform::posix
