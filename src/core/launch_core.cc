// The supervisor's launches: the core started with its token, its pumps,
// its record in the core slot.
#include <thread>

#include "build_settings.h"
#include "core/core_executable.h"
#include "core/core_supervisor.h"
#include "core/launch_token.h"
#include "lib/path_text.h"
#include "lib/utf8.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "services/desktop_state.h"

namespace wrenfold::core {
namespace {

constexpr const char* kSetupLaunchFailedPrefix = "核心服务启动失败：";

}  // namespace

CoreSupervisor::CoreSupervisor(services::ShellAccess& shell, std::filesystem::path shell_folder,
                               std::function<bool()> update_installing)
    : shell_(shell),
      shell_folder_(std::move(shell_folder)),
      update_installing_(std::move(update_installing)),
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
void CoreSupervisor::start_pump(Pump pump) {
  pump_started();
  std::thread([this, pump = std::move(pump)]() mutable {
    pump();
    pump_ended();
  }).detach();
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

  const auto data = services::data_folder();
  if (auto opened = services::open_core_log(); !opened) return fail(opened.error());

  auto executable = find_core_executable(shell_folder_, build::kProjectFolder);
  if (!executable) return fail(executable.error());
  // Shown as text: bytes that are not UTF-8 become U+FFFD.
  const std::string shown_path = platform::utf8_with_replacement(path_text(*executable));
  services::append_core_log("spawning core: " + shown_path);

  std::string token = make_launch_token();
  auto child = platform::spawn_with_pipes(
      *executable, {"--token-stdin", "--no-open", "--port", "0", "--data-dir", path_text(data)});
  if (!child) return fail("spawn core [" + shown_path + "]: " + child.error());

  const std::uint32_t pid = child->process.pid();
  // From here the child is ours to stop: it goes into the slot whatever
  // happens next, where a stop (the exit's included) finds it.
  CoreRecord record{std::move(child->process), std::move(child->input)};
  struct Record {
    CoreSupervisor& self;
    CoreRecord& record;
    ~Record() { self.put_record(std::move(record)); }
  } keep{*this, record};

  if (!record.input.is_open()) return fail("core stdin unavailable");
  if (!child->output.is_open()) return fail("core stdout unavailable");
  if (!child->errors.is_open()) return fail("core stderr unavailable");

  if (auto sent = record.input.write_all(token + "\n"); !sent) {
    return fail("send launch token: " + sent.error());
  }

  start_pump([token, errors = std::move(child->errors)]() mutable { run_stderr_pump(token, std::move(errors)); });
  start_pump([this, token, output = std::move(child->output), pid, ready_limit]() mutable {
    run_stdout_pump(pump_context_, std::move(token), std::move(output), pid, ready_limit);
  });
  return {};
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

}  // namespace wrenfold::core
