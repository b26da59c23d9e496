// Start-up figures, median of repeated runs:
//   1. process start to core spawned: the real shell under the current X
//      display, from fork to the first instruction of the fixture core;
//   2. READY line read to navigation sent: launch_core in this process with
//      a stand-in window, from the fixture printing READY to the window's
//      navigate request.
//
//   startup_bench [runs] [other shell]   (needs DISPLAY for the first figure)
//
// With another shell program (say, a build of an earlier version), the
// first figure is taken for both in alternating runs, and the ratio of
// this build's to the other's is printed: the median of the per-run-pair
// ratios and the ratio of the medians.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_supervisor.h"
#include "services/shell_access.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using wrenfold::testing::TempFolder;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<long long> record_time(const std::filesystem::path& record, const std::string& event) {
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry["event"] == event) return entry["t_ns"].get<long long>();
  }
  return std::nullopt;
}

double median_ms(std::vector<long long> ns) {
  std::sort(ns.begin(), ns.end());
  return ns.empty() ? 0 : ns[ns.size() / 2] / 1e6;
}

// Fork of the real shell to the fixture core's first instruction.
std::optional<long long> shell_start_to_core_spawned(const std::filesystem::path& shell) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "app/core");
  std::filesystem::copy_file(shell, folder / "app/wrenfold-reader");
  std::filesystem::copy_file(FIXTURE_CORE_PATH, folder / "app/core/wrenfold-reader-core");
  std::filesystem::create_directories(folder / "run");
  const auto record = folder / "record.jsonl";
  const long long started = now_ns();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LOCALAPPDATA", (folder / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    ::setenv("WF_FIXTURE_RECORD", record.c_str(), 1);
    const std::string program = (folder / "app/wrenfold-reader").string();
    ::execl(program.c_str(), program.c_str(), nullptr);
    ::_exit(127);
  }
  std::optional<long long> spawned;
  for (int i = 0; i < 400 && !spawned; ++i) {
    std::this_thread::sleep_for(25ms);
    spawned = record_time(record, "start");
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (!spawned) return std::nullopt;
  return *spawned - started;
}

// The fixture's READY write to the window's navigate request.
std::optional<long long> ready_to_navigation() {
  TempFolder folder;
  std::filesystem::create_directories(folder / "app/core");
  std::filesystem::copy_file(FIXTURE_CORE_PATH, folder / "app/core/wrenfold-reader-core");
  ::setenv("LOCALAPPDATA", (folder / "data").c_str(), 1);
  ::setenv("WF_FIXTURE_RECORD", (folder / "record.jsonl").c_str(), 1);
  wrenfold::testing::FakeShell shell;
  wrenfold::services::ShellAccess access;
  access.open(shell);
  wrenfold::core::CoreSupervisor core(access, folder / "app", [] { return false; });
  if (!core.launch_core()) return std::nullopt;
  if (!shell.window.wait_for_navigations(1)) return std::nullopt;
  const long long at = now_ns();  // upper bound: the wait adds a wake-up
  auto ready = record_time(folder / "record.jsonl", "ready");
  core.shut_down(2s);
  if (!ready) return std::nullopt;
  return at - *ready;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  std::vector<long long> ready;
  for (int i = 0; i < runs; ++i) {
    if (auto t = ready_to_navigation()) ready.push_back(*t);
  }
  std::printf("READY line written to navigation sent: median %.3f ms over %zu runs\n", median_ms(ready), ready.size());
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("process start to core spawned: skipped (no DISPLAY)\n");
    return 0;
  }
  const std::filesystem::path other = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path();
  std::vector<long long> spawned, other_spawned;
  std::vector<long long> ratios;  // per pair, in millionths
  for (int i = 0; i < runs; ++i) {
    // Which goes first alternates, so that both see the same load.
    std::optional<long long> ours, theirs;
    if (other.empty() || i % 2 == 0) ours = shell_start_to_core_spawned(SHELL_PATH);
    if (!other.empty()) theirs = shell_start_to_core_spawned(other);
    if (!other.empty() && i % 2 == 1) ours = shell_start_to_core_spawned(SHELL_PATH);
    if (ours) spawned.push_back(*ours);
    if (theirs) other_spawned.push_back(*theirs);
    if (ours && theirs) ratios.push_back(*ours * 1'000'000 / *theirs);
  }
  std::printf("process start to core spawned: median %.1f ms over %zu runs\n", median_ms(spawned), spawned.size());
  if (!other.empty()) {
    std::printf("the same for %s: median %.1f ms over %zu runs\n", other.c_str(), median_ms(other_spawned),
                other_spawned.size());
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) {
      std::printf("this build / the other: per pair median %.3f (quartiles %.3f-%.3f), ratio of medians %.3f\n",
                  ratios[ratios.size() / 2] / 1e6, ratios[ratios.size() / 4] / 1e6, ratios[ratios.size() * 3 / 4] / 1e6,
                  median_ms(spawned) / median_ms(other_spawned));
    }
  }
  return 0;
}
