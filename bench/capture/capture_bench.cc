// Output capture: lines per second from a core's standard output into
// core.log, beside `cat` into a file and svlogd on the same stream.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/output_pump.h"
#include "platform/process.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"

namespace {

using namespace wrenfold;

constexpr long kLines = 200000;

void BM_ShellPump(benchmark::State& state) {
  testing::TempFolder home;
  ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
  if (!shell::open_core_log()) {
    state.SkipWithError("cannot open the core log");
    return;
  }
  testing::FakeShell fake;
  shell::App app{.shell = &fake};
  for (auto _ : state) {
    auto child = platform::spawn_with_pipes(LINE_SOURCE_PATH, {std::to_string(kLines)});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    core::run_stdout_pump(app, std::string(64, '0'), std::move(child->output), child->process.pid());
    (void)child->process.wait();
    state.PauseTiming();
    std::filesystem::remove(shell::core_log_path());
    (void)shell::open_core_log();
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
BENCHMARK(BM_CatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Svlogd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
