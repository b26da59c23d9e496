// What the installer hand-over does to the running process: start the
// installer, clean up, end the process.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::update {

// install_update calls start() once; only when it succeeded, before_exit()
// and then end_process().
class InstallerHandover {
 public:
  virtual ~InstallerHandover() = default;
  // Starts the installer program with its parameter string, detached from
  // this process.
  virtual Status start(const std::filesystem::path& program, std::string_view parameters) = 0;
  // Runs once the installer has started, just before the process ends.
  virtual void before_exit() = 0;
  // Ends the process. The real one never returns; one that returns (a
  // test's) makes the install return success.
  virtual void end_process() = 0;
};

// The hand-over of a process without a window: platform::start_detached,
// nothing before exit, end_process_after_handover.
class ProcessHandover : public InstallerHandover {
 public:
  Status start(const std::filesystem::path& program, std::string_view parameters) override;
  void before_exit() override {}
  void end_process() override;
};

// Flushes the C streams and ends the process with exit code 0 at once: no
// destructors, no atexit handlers.
[[noreturn]] void end_process_after_handover();

}  // namespace wrenfold::update
