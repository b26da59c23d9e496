#include "core/core_supervisor.h"

#include <memory>

#include "core/launch_core.h"
#include "core/stop_core.h"
#include "lib/url/url.h"
#include "lib/url/url_origin.h"
#include "services/core_log.h"
#include "services/desktop_state.h"

namespace wrenfold::core {
namespace {

constexpr const char* kSetupLaunchFailedPrefix = "核心服务启动失败：";
constexpr const char* kPumpFailedPrefix = "cannot start a thread to read the core's output: ";

}  // namespace

CoreSupervisor::CoreSupervisor(services::ShellAccess& shell, std::filesystem::path shell_folder,
                               std::function<bool()> update_installing, threads::StartDetached start_thread)
    : shell_(shell),
      shell_folder_(std::move(shell_folder)),
      update_installing_(std::move(update_installing)),
      start_thread_(std::move(start_thread)),
      pump_context_{shell_, origin_, stop_requested_, update_installing_} {}

CoreSupervisor::~CoreSupervisor() {
  shut_down();
  std::unique_lock guard(pumps_lock_);
  pumps_done_.wait(guard, [this] { return pumps_ == 0; });
}

void CoreSupervisor::pump_started() {
  std::lock_guard guard(pumps_lock_);
  ++pumps_;
}

// Notified with the lock held: the destructor, once it sees the count reach
// zero, may destroy the condition variable as soon as it has the lock, so
// the notification must be over by then. The same holds for end_operation.
void CoreSupervisor::pump_ended() {
  std::lock_guard guard(pumps_lock_);
  --pumps_;
  pumps_done_.notify_all();
}

template <class Pump>
Status CoreSupervisor::start_pump(Pump pump) {
  pump_started();
  // std::function needs a copyable target: the pump, which owns its pipe
  // end, is shared by the copies.
  auto shared = std::make_shared<Pump>(std::move(pump));
  Status started = start_thread_([this, shared] {
    (*shared)();
    pump_ended();
  });
  if (!started) {
    pump_ended();
    return fail(kPumpFailedPrefix + started.error());
  }
  return {};
}

bool CoreSupervisor::wait_for_output_end(std::chrono::milliseconds limit) {
  std::unique_lock guard(pumps_lock_);
  return pumps_done_.wait_for(guard, limit, [this] { return pumps_ == 0; });
}

void CoreSupervisor::end_operation() {
  std::lock_guard guard(slot_lock_);
  --slot_.busy;
  slot_idle_.notify_all();
}

Status CoreSupervisor::launch_core(std::chrono::milliseconds ready_limit) {
  {
    std::lock_guard guard(slot_lock_);
    if (slot_.closed) return fail(kShuttingDownText);
    ++slot_.busy;
  }
  struct EndOperation {
    CoreSupervisor& self;
    ~EndOperation() { self.end_operation(); }
  } end{*this};

  auto core = start_core(shell_folder_);
  if (!core) return fail(core.error());
  const std::uint32_t pid = core->record.process.pid();
  // From here the child is ours to stop: it goes into the slot whatever
  // happens next, where a stop (the exit's included) finds it.
  struct Record {
    CoreSupervisor& self;
    CoreRecord& record;
    ~Record() { self.put_record(std::move(record)); }
  } keep{*this, core->record};

  if (auto handed = hand_launch_token(*core); !handed) return handed;

  if (auto started = start_pump([token = core->token, errors = std::move(core->errors)]() mutable {
        run_stderr_pump(token, std::move(errors));
      });
      !started) {
    return started;
  }
  return start_pump([this, token = core->token, output = std::move(core->output), pid, ready_limit]() mutable {
    run_stdout_pump(pump_context_, std::move(token), std::move(output), pid, ready_limit);
  });
}

void CoreSupervisor::put_record(CoreRecord record) {
  std::optional<CoreRecord> previous;
  {
    std::lock_guard guard(slot_lock_);
    previous = std::exchange(slot_.record, std::move(record));
  }
  // `previous` closes its handles here, outside the lock.
}

bool CoreSupervisor::has_core() const {
  std::lock_guard guard(slot_lock_);
  return slot_.record.has_value();
}

void CoreSupervisor::setup_launch() {
  if (auto launched = launch_core(); !launched) {
    services::append_core_log("core launch failed: " + launched.error());
    services::show_desktop_state(shell_, services::kStateError, kSetupLaunchFailedPrefix + launched.error());
  }
}

void CoreSupervisor::start_setup_launch() {
  operations_.post([this] { setup_launch(); });
}

void CoreSupervisor::stop_core(std::chrono::milliseconds wait) {
  stop_requested_.exchange(true);
  std::optional<CoreRecord> record;
  {
    std::lock_guard guard(slot_lock_);
    record = std::exchange(slot_.record, std::nullopt);
    if (!record) return;
    // Counted until the core is gone, so that the exit waits for it.
    ++slot_.busy;
  }
  stop_core_process(*record, wait);
  record.reset();
  end_operation();
}

Result<std::string> CoreSupervisor::restart_core(const std::string& page_url, std::chrono::milliseconds wait) {
  auto page = url::parse(page_url);
  if (!page) return fail(page.error());
  // The whole origin: an http page on the asset origin's host name is not
  // the status page.
  if (!url::same_origin(page_url, shell_.asset_root_url())) return fail(kRestartRefusedText);
  {
    std::lock_guard guard(slot_lock_);
    if (slot_.closed) return fail(kShuttingDownText);
  }
  services::append_core_log("user-requested core restart");
  stop_core(wait);
  clear_stop_request();
  if (auto launched = launch_core(); !launched) return fail(launched.error());
  return std::string("restarting");
}

void CoreSupervisor::restart_core_later(const std::string& page_url, std::function<void(Result<std::string>)> done) {
  auto page = url::parse(page_url);
  if (!page) {
    done(fail(page.error()));
    return;
  }
  if (!url::same_origin(page_url, shell_.asset_root_url())) {
    done(fail(kRestartRefusedText));
    return;
  }
  operations_.post([this, page_url, done = std::move(done)] { done(restart_core(page_url)); });
}

void CoreSupervisor::shut_down(std::chrono::milliseconds wait) {
  {
    std::lock_guard guard(slot_lock_);
    slot_.closed = true;
  }
  for (;;) {
    stop_core(wait);
    // A launch in progress leaves its core in the slot when it ends; a stop
    // in progress (a restart's) ends with its core gone.
    std::unique_lock guard(slot_lock_);
    slot_idle_.wait(guard, [this] { return slot_.busy == 0; });
    if (!slot_.record) return;
  }
}

}  // namespace wrenfold::core
