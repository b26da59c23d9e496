// The core supervisor: launches the reader core, watches its output, stops
// and restarts it, and makes sure that no core outlives the shell. It owns
// the core slot, the current core origin and the stop-requested flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/core_origin.h"
#include "core/core_slot.h"
#include "core/output_pump.h"
#include "core/stop_core.h"
#include "lib/threads/detached_thread.h"
#include "lib/result.h"
#include "lib/threads/serial_worker.h"
#include "services/shell_access.h"

namespace wrenfold::core {

inline constexpr const char* kRestartRefusedText = "核心恢复入口仅供应用恢复页使用。";
inline constexpr const char* kShuttingDownText = "the shell is exiting; no core is launched";

class CoreSupervisor {
 public:
  // `shell_folder` is where the core is looked for first (empty when
  // unknown). `update_installing` tells whether an update is installing:
  // the end of a core's output is expected then. `start_thread` starts the
  // output pumps' threads.
  CoreSupervisor(services::ShellAccess& shell, std::filesystem::path shell_folder,
                 std::function<bool()> update_installing,
                 threads::StartDetached start_thread = threads::start_detached);
  // Shuts down, then waits for the output pumps to end.
  ~CoreSupervisor();
  CoreSupervisor(const CoreSupervisor&) = delete;
  CoreSupervisor& operator=(const CoreSupervisor&) = delete;

  // Opens the core log, finds the core, starts it with a fresh launch token
  // on its standard input, starts both output pumps and records the core in
  // the core slot. Logs only "spawning core: {}"; shows nothing. Refused
  // once the supervisor is shut down. A pump whose thread cannot be started
  // fails the launch; the core started stays in the slot, for the next stop.
  Status launch_core(std::chrono::milliseconds ready_limit = kReadyLimit);

  // The set-up launch, on the supervisor's own thread: one launch_core; a
  // failure is logged and shown on the status page.
  void start_setup_launch();
  // The same on the calling thread.
  void setup_launch();

  // Closes the recorded core's standard input, waits up to `wait` for it to
  // exit (asking every 100 ms), then terminates it. Returns at once when no
  // core is recorded. Sets the stop-requested flag first.
  void stop_core(std::chrono::milliseconds wait = kStopWait);

  // The restart_core command: only for the status page. Stops the core and
  // launches a new one. Success value "restarting".
  Result<std::string> restart_core(const std::string& page_url, std::chrono::milliseconds wait = kStopWait);

  // restart_core on the supervisor's own thread; `done` gets its result
  // there. The page's host is checked at once, on the calling thread.
  void restart_core_later(const std::string& page_url, std::function<void(Result<std::string>)> done);

  // The exit: from now on no core is launched; the recorded core is stopped,
  // and so is a core whose launch or stop was in progress, before this
  // returns. Calling it again does nothing more.
  void shut_down(std::chrono::milliseconds wait = kStopWait);

  bool stop_requested() const { return stop_requested_.load(); }
  // Cleared by restart_core and by the update run after their stop.
  void clear_stop_request() { stop_requested_.exchange(false); }
  std::optional<std::string> current_core_origin() const { return origin_.get(); }
  // Whether a core is recorded in the slot.
  bool has_core() const;
  // Waits until the output pumps of every core launched so far have ended;
  // false after `limit`.
  bool wait_for_output_end(std::chrono::milliseconds limit);

 private:
  // Puts `record` in the slot. A record held before is dropped: its handles
  // are closed (which closes that core's input, its request to stop), but
  // that process is neither waited for nor terminated.
  void put_record(CoreRecord record);
  // Ends one launch or stop counted in `busy`.
  void end_operation();
  // Runs `pump` on a thread of its own, counted until it returns. Error:
  // the thread could not be started.
  template <class Pump>
  Status start_pump(Pump pump);
  void pump_started();
  void pump_ended();

  services::ShellAccess& shell_;
  const std::filesystem::path shell_folder_;
  const std::function<bool()> update_installing_;
  const threads::StartDetached start_thread_;

  struct Slot {
    std::optional<CoreRecord> record;
    bool closed = false;  // shut down: no more launches
    int busy = 0;         // launches and stops in progress
  };
  mutable std::mutex slot_lock_;  // guards slot_
  std::condition_variable slot_idle_;
  Slot slot_;

  CoreOrigin origin_;
  // Set by stop_core first thing; cleared by restart_core and by the update
  // run after their stop. After the stop at exit it stays set.
  std::atomic<bool> stop_requested_{false};
  PumpContext pump_context_;

  std::mutex pumps_lock_;  // guards pumps_
  std::condition_variable pumps_done_;
  int pumps_ = 0;  // output pumps running

  // Runs the set-up launch and restarts one after another, off the event
  // loop. Declared last: joined first.
  threads::SerialWorker operations_;
};

}  // namespace wrenfold::core
