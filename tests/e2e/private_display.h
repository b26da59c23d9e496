// A private X server for one test (Xvfb on a display number it picks
// itself), optionally with the openbox window manager. Keys and focus on it
// belong to the test alone: no other test's window can take them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/shell_process.h"

namespace wrenfold::testing {

class PrivateDisplay {
 public:
  enum class WindowManager { none, openbox };

  explicit PrivateDisplay(WindowManager manager = WindowManager::none) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::dup2(fds[1], 3);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    if (manager == WindowManager::none) {
      ready_ = true;
      return;
    }
    // openbox's own words go to a file, so a start that fails says why.
    char log[] = "/tmp/wrenfold-openbox-XXXXXX";
    const int log_fd = ::mkstemp(log);
    if (log_fd < 0) return;
    ::close(log_fd);
    wm_log_ = log;
    // A window manager that ends before it manages the screen is started
    // once more (seen on a loaded CI machine); a second failure is the
    // test's failure, with openbox's output.
    for (int attempt = 0; attempt < 2 && !ready_; ++attempt) {
      wm_ = ::fork();
      if (wm_ == 0) {
        ::setenv("DISPLAY", name_.c_str(), 1);
        const int out = ::open(wm_log_.c_str(), O_WRONLY | O_APPEND);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execlp("openbox", "openbox", "--sm-disable", nullptr);
        ::_exit(127);
      }
      bool ended = false;
      ready_ = eventually(
          [&] {
            ended = ::waitpid(wm_, nullptr, WNOHANG) == wm_;
            return ended || !run("xprop -root _NET_SUPPORTING_WM_CHECK | grep -o 'window id'").empty();
          },
          60s) && !ended;
      if (!ended) break;
      wm_ = -1;
    }
  }
  ~PrivateDisplay() {
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
    if (!wm_log_.empty()) ::unlink(wm_log_.c_str());
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ready() const { return ready_; }
  // What the window manager printed, for a failure message.
  std::string window_manager_output() const { return wm_log_.empty() ? "" : read_file(wm_log_); }
  const std::string& name() const { return name_; }
  // Output of the shell command line `command`, every part of it run
  // against this display.
  std::string run(const std::string& command) const {
    return command_output("export DISPLAY=" + name_ + "; { " + command + "; } 2>/dev/null");
  }

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string name_;
  std::string wm_log_;
  bool ready_ = false;
};

}  // namespace wrenfold::testing
