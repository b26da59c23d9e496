// Runs the real shell as a child process for end-to-end tests: a private
// copy of the program beside a chosen reader core, its own data folder and
// runtime folder, and helpers to watch its core log and the fixture core's
// record.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_folder.h"

namespace wrenfold::testing {

using namespace std::chrono_literals;

// Polls `condition` every 50 ms until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Output of a shell command (for xwininfo and xdotool).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class ShellProcess {
 public:
  // Installs the shell with `core` as its reader core in a fresh folder.
  explicit ShellProcess(const std::filesystem::path& core) {
    std::filesystem::create_directories(folder / "app" / "core");
    std::filesystem::copy_file(SHELL_PATH, program());
#ifdef UPDATER_MODULE_PATH
    // The updater's module, beside the shell as installed.
    std::filesystem::copy_file(UPDATER_MODULE_PATH, updater_module());
#endif
#ifdef WEB_PROCESS_MODULE_PATH
    // The web process's navigation guard, in its folder beside the shell.
    std::filesystem::create_directories(folder / "app" / "web-process");
    std::filesystem::copy_file(WEB_PROCESS_MODULE_PATH,
                               folder / "app" / "web-process" /
                                   std::filesystem::path(WEB_PROCESS_MODULE_PATH).filename());
#endif
    std::filesystem::copy_file(core, folder / "app" / "core" / "wrenfold-reader-core");
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    env["LOCALAPPDATA"] = (folder / "data").string();
    env["XDG_RUNTIME_DIR"] = (folder / "run").string();
    env["WF_FIXTURE_RECORD"] = record_path().string();
    // Temporary files of the shell (an update's installer folder) stay in here.
    std::filesystem::create_directories(folder / "tmp");
    env["TMPDIR"] = (folder / "tmp").string();
  }
  ~ShellProcess() {
    for (pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    // Cores left behind by a failed test.
    for (const auto& start : records("start")) ::kill(start["pid"].get<int>(), SIGKILL);
  }

  std::filesystem::path program() const { return folder / "app" / "wrenfold-reader"; }
  std::filesystem::path updater_module() const { return folder / "app" / "libwrenfold-updater.so"; }
  std::filesystem::path record_path() const { return folder / "record.jsonl"; }
  std::filesystem::path log_path() const { return folder / "data" / "WrenfoldReaderDesktopSpike" / "logs" / "core.log"; }

  // Starts one instance of the shell; returns its pid.
  pid_t start(const std::vector<std::string>& args = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
      std::vector<std::string> all{program().string()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  // Waits for `pid` to end; its exit code, or nothing after `limit`.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 30s) {
    std::optional<int> code;
    eventually([&] {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) != pid) return false;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, limit);
    return code;
  }

  std::vector<nlohmann::json> records(const std::string& event) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry["event"] == event) out.push_back(entry);
    }
    return out;
  }
  std::vector<std::string> log() const { return log_messages(log_path()); }
  bool log_has(const std::string& line) const {
    auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool wait_for_log(const std::string& line, std::chrono::milliseconds limit = 30s) const {
    return eventually([&] { return log_has(line); }, limit);
  }
  std::size_t count_log(const std::string& line) const {
    auto lines = log();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  TempFolder folder;
  std::map<std::string, std::string> env;

 private:
  std::vector<pid_t> started_;
};

// Whether a top-level window named "Wrenfold Reader" is mapped on `display`
// (empty: on $DISPLAY).
inline bool reader_window_viewable(const std::string& display = "") {
  const std::string on = display.empty() ? "" : "export DISPLAY=" + display + "; ";
  return command_output(on + "xwininfo -root -tree 2>/dev/null | grep -c '\"Wrenfold Reader\"'") != "0\n" &&
         command_output(on + "for w in $(xdotool search --onlyvisible --name '^Wrenfold Reader$' 2>/dev/null); do "
                        "xwininfo -id $w | grep -q 'IsViewable' && echo yes; done").find("yes") != std::string::npos;
}

}  // namespace wrenfold::testing
