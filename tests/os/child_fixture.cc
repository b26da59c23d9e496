// A small program the OS-layer tests start as a real child process. Its
// arguments are actions, run in order:
//   print TEXT           TEXT and a line feed on standard output
//   eprint TEXT          TEXT and a line feed on standard error
//   print-bytes N        N bytes ("0123456789" repeated) on standard output
//   echo-stdin           copies standard input to standard output until its end
//   wait-stdin-eof       reads standard input until its end, keeps nothing
//   close-stdin          closes standard input
//   list-fds             "fds:" and the numbers of its open descriptors
//   print-argv0          "argv0:" and its argv[0]
//   sleep MS             sleeps MS milliseconds
//   sleep-forever        sleeps until killed
//   raise SIGNAL         sends itself SIGNAL
//   exit CODE            ends with CODE
//   report FILE ARGS...  writes its whole argv, session id, process id,
//                        open descriptors and where 0/1/2 lead to FILE
//                        (written aside, then renamed), then ends with 0
//   claim APP_ID DIR ARGS...
//                        changes to folder DIR and claims the single instance
//                        with ARGS; prints "second" and ends with 0 when
//                        turned away; prints "primary", then one line per
//                        later start ("start: DIR|ARG|ARG...") until its
//                        standard input ends; "error: TEXT" and code 3 on
//                        failure
// Without an exit action it ends with 0 after the last action.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/single_instance.h"

namespace {

std::mutex output_lock;

void write_fd(int fd, std::string_view text) {
  std::lock_guard lock(output_lock);
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void out(std::string_view line) { write_fd(1, std::string(line) + "\n"); }

std::string open_fds() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "unavailable";
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  return text;
}

std::string link_of(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "?" : std::string(buffer, static_cast<std::size_t>(n));
}

std::string read_stdin_until_end(bool keep) {
  std::string all;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    if (keep) all.append(buffer, static_cast<std::size_t>(n));
  }
}

int report(int argc, char** argv, const std::string& file) {
  std::string text;
  for (int i = 0; i < argc; ++i) text += "arg: " + std::string(argv[i]) + "\n";
  text += "sid: " + std::to_string(::getsid(0)) + "\n";
  text += "pid: " + std::to_string(::getpid()) + "\n";
  text += "fds: " + open_fds() + "\n";
  for (int fd = 0; fd < 3; ++fd) text += "fd" + std::to_string(fd) + ": " + link_of("/proc/self/fd/" + std::to_string(fd)) + "\n";
  std::string aside = file + ".part";
  {
    std::ofstream stream(aside, std::ios::binary);
    stream << text;
    if (!stream.flush()) return 4;
  }
  return std::rename(aside.c_str(), file.c_str()) == 0 ? 0 : 4;
}

int claim(const std::string& app_id, const std::string& folder, std::vector<std::string> args) {
  if (::chdir(folder.c_str()) != 0) {
    out("error: chdir");
    return 3;
  }
  // Later starts may arrive before "primary" is printed; their lines wait.
  std::mutex start_lock;
  bool announced = false;
  std::vector<std::string> early;
  wrenfold::platform::InstanceMessage self{std::move(args), folder};
  auto guard = wrenfold::platform::claim_single_instance(app_id, self, [&](const auto& message) {
    std::string line = "start: " + message.working_folder;
    for (const std::string& arg : message.args) line += "|" + arg;
    std::lock_guard hold(start_lock);
    if (announced) {
      out(line);
    } else {
      early.push_back(line);
    }
  });
  if (!guard) {
    out("error: " + guard.error());
    return 3;
  }
  if (!*guard) {
    out("second");
    return 0;
  }
  {
    std::lock_guard hold(start_lock);
    announced = true;
    out("primary");
    for (const std::string& line : early) out(line);
  }
  read_stdin_until_end(false);
  guard->reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view action = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        out("error: missing value");
        std::exit(2);
      }
      return argv[++i];
    };
    if (action == "print") {
      out(next());
    } else if (action == "eprint") {
      write_fd(2, next() + "\n");
    } else if (action == "print-bytes") {
      std::size_t count = std::stoul(next());
      std::string bytes;
      for (std::size_t k = 0; k < count; ++k) bytes.push_back(static_cast<char>('0' + k % 10));
      write_fd(1, bytes);
    } else if (action == "echo-stdin") {
      write_fd(1, read_stdin_until_end(true));
    } else if (action == "wait-stdin-eof") {
      read_stdin_until_end(false);
    } else if (action == "close-stdin") {
      ::close(0);
    } else if (action == "list-fds") {
      out("fds: " + open_fds());
    } else if (action == "print-argv0") {
      out("argv0: " + std::string(argv[0]));
    } else if (action == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(next())));
    } else if (action == "sleep-forever") {
      for (;;) ::pause();
    } else if (action == "raise") {
      ::raise(std::stoi(next()));
    } else if (action == "exit") {
      return std::stoi(next());
    } else if (action == "report") {
      std::string file = next();
      return report(argc, argv, file);
    } else if (action == "claim") {
      std::string app_id = next();
      std::string folder = next();
      return claim(app_id, folder, std::vector<std::string>(argv + i + 1, argv + argc));
    } else {
      out("error: unknown action " + std::string(action));
      return 2;
    }
  }
  return 0;
}
