// Output capture: lines per second from a core's standard output into
// core.log, beside the floor (a bare loop doing only the per-line work the
// core log requires), `cat` into a file and svlogd on the same stream.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/output_pump.h"
#include "platform/process.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "support/pump_rig.h"
#include "support/temp_folder.h"

namespace {

using namespace wrenfold;

constexpr long kLines = 200000;

void BM_ShellPump(benchmark::State& state) {
  testing::PumpRig rig;
  if (!rig.log_open) {
    state.SkipWithError("cannot open the core log");
    return;
  }
  for (auto _ : state) {
    auto child = platform::spawn_with_pipes(LINE_SOURCE_PATH, {std::to_string(kLines)});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    core::run_stdout_pump(rig.context, std::string(64, '0'), std::move(child->output), child->process.pid());
    (void)child->process.wait();
    state.PauseTiming();
    std::filesystem::remove(services::core_log_path());
    (void)services::open_core_log();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * kLines * 100);
}

// The floor: the same stream read in 8192-byte blocks and split at line
// feeds; per line only what the core log requires: the clock, the file's
// size asked by path (the core log's own path), and one unbuffered write of
// the time-stamped line.
// No UTF-8 check, no stripping, no token search, no lock.
void BM_FloorLoop(benchmark::State& state) {
  testing::TempFolder home;
  // The same place as the pump's log: the size query walks the same path.
  const auto folder = home / std::string(services::kDataFolderName) / "logs";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "core.log").string();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    auto child = platform::spawn_with_pipes(LINE_SOURCE_PATH, {std::to_string(kLines)});
    if (fd < 0 || !child) {
      state.SkipWithError("cannot start the floor loop");
      return;
    }
    std::array<char, 8192> buffer;
    std::string line;
    std::string pending;
    for (;;) {
      auto got = child->output.read(buffer);
      if (!got || *got == 0) break;
      std::string_view rest(buffer.data(), *got);
      while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        if (feed == std::string_view::npos) {
          pending.append(rest);
          break;
        }
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        char digits[24];
        char* digits_end = std::to_chars(digits, digits + sizeof digits,
                                         std::chrono::duration_cast<std::chrono::seconds>(now).count()).ptr;
        line.assign(1, '[');
        line.append(digits, digits_end).append("] [stdout] ").append(pending).append(rest.substr(0, feed));
        line.push_back('\n');
        pending.clear();
        rest.remove_prefix(feed + 1);
        struct stat info {};
        benchmark::DoNotOptimize(::stat(path.c_str(), &info));
        if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
      }
    }
    (void)child->process.wait();
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * kLines * 100);
}

void run_pipeline(benchmark::State& state, const std::string& prepare, const std::string& sink) {
  testing::TempFolder home;
  if (std::system(("cd " + home.path().string() + " && " + prepare).c_str()) != 0) {
    state.SkipWithError(("failed: " + prepare).c_str());
    return;
  }
  const std::string command = std::string(LINE_SOURCE_PATH) + " " + std::to_string(kLines) + " | " + sink;
  for (auto _ : state) {
    if (std::system(("cd " + home.path().string() + " && " + command).c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * kLines * 100);
}

void BM_CatIntoFile(benchmark::State& state) { run_pipeline(state, "true", "cat > out.log"); }

void BM_Svlogd(benchmark::State& state) {
  if (std::system("command -v svlogd > /dev/null") != 0) {
    state.SkipWithError("svlogd (runit) is not installed");
    return;
  }
  // Rotation like the core log's: at 5 MiB, four files kept.
  run_pipeline(state, "mkdir -p svlog && printf 's5242880\\nn4\\n' > svlog/config", "svlogd -t svlog");
}

}  // namespace

BENCHMARK(BM_ShellPump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Svlogd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
