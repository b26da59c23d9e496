// Child processes with redirected standard streams, and waiting on others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace wrenfold::platform {

// The shell's read end of a child's output pipe. Owns it; closes on destroy.
class ReadPipe {
 public:
  ReadPipe() = default;
  explicit ReadPipe(intptr_t handle) : handle_(handle) {}
  ReadPipe(ReadPipe&& other) noexcept;
  ReadPipe& operator=(ReadPipe&& other) noexcept;
  ReadPipe(const ReadPipe&) = delete;
  ReadPipe& operator=(const ReadPipe&) = delete;
  ~ReadPipe();

  bool is_open() const { return handle_ != -1; }
  // Waits at most `limit` for data or the end of the stream; true when a
  // read would not block. Error: the system's error text.
  Result<bool> wait_readable(std::chrono::milliseconds limit);
  // Reads at most buffer.size() bytes; 0 means end of stream.
  // Interrupted reads are repeated. Error: the system's error text.
  Result<std::size_t> read(std::span<char> buffer);
  void close();

 private:
  intptr_t handle_ = -1;
};

// The shell's write end of a child's input pipe. Owns it; closes on destroy.
class WritePipe {
 public:
  WritePipe() = default;
  explicit WritePipe(intptr_t handle) : handle_(handle) {}
  WritePipe(WritePipe&& other) noexcept;
  WritePipe& operator=(WritePipe&& other) noexcept;
  WritePipe(const WritePipe&) = delete;
  WritePipe& operator=(const WritePipe&) = delete;
  ~WritePipe();

  bool is_open() const { return handle_ != -1; }
  // Writes all of `data`, continuing short writes and repeating interrupted
  // ones. Error: the system's error text.
  Status write_all(std::string_view data);
  void close();

 private:
  intptr_t handle_ = -1;
};

// A started child process. Owns the process handle: destroying it releases
// the handle (and reaps the child if it has ended) but never kills it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t pid() const { return pid_; }
  // Asks, without waiting, whether the process has ended. Nothing while it
  // runs; its exit status text once it has ended ("exit code: N", with N
  // as 0x-hex when the top bit of a 32-bit code is set; "signal: N" for a
  // process ended by a signal). Error: the system's error text.
  Result<std::optional<std::string>> try_wait();
  // Ends the process at once (Linux: SIGKILL; Windows: exit code 1).
  Status terminate();
  // Waits without a time limit for the process to end.
  Status wait();

 private:
  friend struct ChildAccess;
  // Gives the handle back as the destructor promises; each backend's own.
  void reset() noexcept;

  std::uint32_t pid_ = 0;
  intptr_t handle_ = -1;
  std::optional<std::string> exit_text_;
};

struct SpawnedChild {
  ChildProcess process;
  WritePipe input;   // child's standard input
  ReadPipe output;   // child's standard output
  ReadPipe errors;   // child's standard error
};

// Starts `program` with `args` (not including the program itself), the
// shell's environment and working folder, no console window, and its three
// standard streams on new pipes. The child inherits nothing else.
// Error: the system's error text.
Result<SpawnedChild> spawn_with_pipes(const std::filesystem::path& program,
                                      const std::vector<std::string>& args);

// A handle on another process that only allows waiting for it.
class ProcessWaiter {
 public:
  // Nothing when the process cannot be opened (gone, no access, bad id).
  static std::optional<ProcessWaiter> open(std::uint32_t pid);

  ProcessWaiter(ProcessWaiter&& other) noexcept;
  ProcessWaiter& operator=(ProcessWaiter&& other) noexcept;
  ProcessWaiter(const ProcessWaiter&) = delete;
  ProcessWaiter& operator=(const ProcessWaiter&) = delete;
  ~ProcessWaiter();

  // Waits at most `limit`; true when the process has ended. A time-out or
  // a failure is false.
  bool wait_for_exit(std::chrono::milliseconds limit);

 private:
  explicit ProcessWaiter(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

// Starts `program` detached from the shell (own session, no inherited
// handles, no pipes) with `parameters` split into arguments by the Windows
// command-line rules; the program file is made executable first. Returns
// once the program has been started. Error: the system's error text.
Status start_detached(const std::filesystem::path& program, std::string_view parameters);

}  // namespace wrenfold::platform
