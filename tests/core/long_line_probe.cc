// Measures what one long line without a line feed costs the stdout pump.
// A shell script plays the core: it prints READY and then BYTES bytes of
// 'x' with no line feed. The probe runs the real stdout pump into a core log
// in a temporary folder and prints, in bytes, how far its resident memory
// rose above what it held before the pump started (peak minus start), then
// the size of the line the log received. Its own process, so that nothing
// else runs in it.
// Usage: long_line_probe BYTES
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/output_pump.h"
#include "platform/process.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "support/pump_rig.h"

namespace {

// A field of /proc/self/status, in bytes; -1 when missing.
long long status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wrenfold;
  if (argc != 2) return 2;
  const std::string bytes = argv[1];
  testing::PumpRig rig;
  if (!rig.log_open) return 3;
  auto child = platform::spawn_with_pipes(
      "/bin/sh", {"-c", "printf 'READY http://127.0.0.1:1/\\n'; head -c " + bytes + " /dev/zero | tr '\\0' x"});
  if (!child) return 4;

  const long long before = status_bytes("VmRSS");
  // Resets the peak (VmHWM) to the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
  core::run_stdout_pump(rig.context, std::string(64, '0'), std::move(child->output), child->process.pid());
  const long long peak = status_bytes("VmHWM");
  (void)child->process.wait();

  // The next line after the long one finds the log above 5 MiB and rotates.
  std::size_t longest = 0;
  for (const char* name : {"core.log", "core.log.1"}) {
    std::ifstream log(services::core_log_folder() / name);
    for (std::string line; std::getline(log, line);) longest = std::max(longest, line.size());
  }
  std::printf("%lld %zu\n", peak - before, longest);
  return 0;
}
