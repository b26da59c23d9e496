#include "update/run_update.h"

#include <utility>

#include "services/core_log.h"
#include "services/desktop_state.h"

namespace wrenfold::update {
namespace {

using Clock = std::chrono::steady_clock;

bool is_refused_update_information(ErrorKind kind) {
  return kind == ErrorKind::bad_signature || kind == ErrorKind::expired || kind == ErrorKind::rolled_back;
}

// Clears the update-running flag however the run ends.
struct RunningClaim {
  UpdateState& state;
  ~RunningClaim() { state.running.store(false); }
};

void publish(UpdateContext& context, std::string_view phase, std::uint64_t downloaded = 0,
             std::optional<std::uint64_t> total = std::nullopt) {
  publish_update_progress(context.state.last_progress, context.shell, phase, downloaded, total);
}

// Empties the cancel slot once, at the latest when the run ends.
class CancelSlotClaim {
 public:
  explicit CancelSlotClaim(threads::CancelSlot& slot) : slot_(slot) {}
  CancelSlotClaim(const CancelSlotClaim&) = delete;
  CancelSlotClaim& operator=(const CancelSlotClaim&) = delete;
  ~CancelSlotClaim() { release(); }
  void release() {
    if (std::exchange(held_, false)) slot_.empty();
  }

 private:
  threads::CancelSlot& slot_;
  bool held_ = true;
};

// Publishes "downloading" records at most every 500 ms, and once more when
// an announced size is met exactly.
class DownloadProgress {
 public:
  explicit DownloadProgress(UpdateContext& context) : context_(context), last_(Clock::now()) {}

  void on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
    downloaded_ += length;
    const auto now = Clock::now();
    if (now - last_ >= kProgressInterval || (total && downloaded_ == *total)) {
      publish(context_, kPhaseDownloading, downloaded_, total);
      last_ = Clock::now();
    }
  }

 private:
  UpdateContext& context_;
  std::uint64_t downloaded_ = 0;
  Clock::time_point last_;
};

Result<std::string> install_and_recover(UpdateContext& context, UpdateSteps& steps, const InstallerOnDisk& installer) {
  services::append_core_log("update download and signature verification finished; stopping core for install");
  context.state.installing.store(true);
  publish(context, kPhaseInstalling);
  services::show_desktop_state(context.shell, services::kStateLoading, "更新已验证，正在安装并重新启动…");
  context.core.stop_for_install();

  Status installed = steps.install(installer);
  // Only a failed install comes back here.
  context.state.installing.store(false);
  publish(context, kPhaseIdle);
  services::append_core_log("update install failed: " + (installed ? std::string("installer returned") : installed.error()));
  if (auto launched = context.core.launch(); !launched) {
    services::append_core_log("core recovery after update failure: " + launched.error());
    return fail(kInstallUnrecoveredText);
  }
  return fail(kInstallRecoveredText);
}

}  // namespace

Result<std::string> run_update(UpdateContext& context) {
  auto steps = context.make_steps();
  return run_update(context, *steps);
}

Result<std::string> run_update(UpdateContext& context, UpdateSteps& steps) {
  if (context.state.running.exchange(true)) return fail(kRunActiveText);
  RunningClaim claim{context.state};

  publish(context, kPhaseChecking);
  // The whole run, from the check to the installer on disk, can be
  // cancelled: the signal is in the slot until the reader core is stopped.
  auto cancel = threads::CancelSignal::create();
  context.state.cancel_slot.fill(cancel);
  CancelSlotClaim slot_claim(context.state.cancel_slot);
  auto cancelled = [&] {
    slot_claim.release();
    publish(context, kPhaseIdle);
    return std::string(kDownloadCancelledText);
  };

  if (auto ready = steps.set_up(); !ready) {
    services::append_core_log("updater init failed: " + ready.error());
    publish(context, kPhaseIdle);
    return fail(kInitFailedText);
  }
  auto offered = steps.check(cancel);
  if (!offered && offered.error().kind == ErrorKind::cancelled) return cancelled();
  if (!offered) {
    services::append_core_log("update check failed: " + offered.error().text);
    publish(context, kPhaseIdle);
    // Update information that was refused says why: the user is told it
    // cannot be trusted or is out of date, never that all is well.
    if (is_refused_update_information(offered.error().kind)) return fail(std::move(offered.error().text));
    return fail(kCheckFailedText);
  }
  if (!*offered) {
    publish(context, kPhaseIdle);
    return std::string(kUpToDateText);
  }

  publish(context, kPhaseDownloading);
  DownloadProgress progress(context);
  auto downloaded = steps.download(
      [&](std::size_t length, std::optional<std::uint64_t> total) { progress.on_chunk(length, total); },
      [&] { publish(context, kPhaseVerifying); }, cancel);
  if (!downloaded && downloaded.error().kind == ErrorKind::cancelled) return cancelled();
  if (!downloaded) {
    services::append_core_log("signed update download failed: " + downloaded.error().text);
    publish(context, kPhaseIdle);
    return fail(kDownloadFailedText);
  }

  // The installer goes on disk while the reader core still runs, so that
  // the core is down only for the hand-over itself.
  auto installer = steps.prepare(*downloaded, cancel);
  if (!installer && installer.error().kind == ErrorKind::cancelled) return cancelled();
  slot_claim.release();
  if (!installer) {
    publish(context, kPhaseIdle);
    services::append_core_log("update install failed: " + installer.error().text);
    return fail(kInstallRecoveredText);
  }
  return install_and_recover(context, steps, *installer);
}

}  // namespace wrenfold::update
