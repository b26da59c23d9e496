#include "update/run_update.h"

#include <utility>

#include "core/core_flags.h"
#include "core/launch_core.h"
#include "core/stop_core.h"
#include "services/core_log.h"
#include "services/desktop_state.h"
#include "update/cancel_slot.h"
#include "update/update_flags.h"
#include "update/update_progress.h"

namespace wrenfold::update {
namespace {

using Clock = std::chrono::steady_clock;

// Clears the update-running flag however the run ends.
struct RunningClaim {
  ~RunningClaim() { update_running().store(false); }
};

// Empties the cancel slot once, at the latest when the run ends.
class CancelSlotClaim {
 public:
  CancelSlotClaim() = default;
  CancelSlotClaim(const CancelSlotClaim&) = delete;
  CancelSlotClaim& operator=(const CancelSlotClaim&) = delete;
  ~CancelSlotClaim() { release(); }
  void release() {
    if (std::exchange(held_, false)) empty_cancel_slot();
  }

 private:
  bool held_ = true;
};

// Publishes "downloading" records at most every 500 ms, and once more when
// an announced size is met exactly.
class DownloadProgress {
 public:
  explicit DownloadProgress(shell::App& app) : app_(app), last_(Clock::now()) {}

  void on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
    downloaded_ += length;
    const auto now = Clock::now();
    if (now - last_ >= kProgressInterval || (total && downloaded_ == *total)) {
      publish_update_progress(app_, kPhaseDownloading, downloaded_, total);
      last_ = Clock::now();
    }
  }

 private:
  shell::App& app_;
  std::uint64_t downloaded_ = 0;
  Clock::time_point last_;
};

Result<std::string> install_and_recover(shell::App& app, UpdatePackage& package, const InstallerOnDisk& installer) {
  shell::append_core_log("update download and signature verification finished; stopping core for install");
  update_installing().store(true);
  publish_update_progress(app, kPhaseInstalling);
  shell::show_desktop_state(app, shell::kStateLoading, "更新已验证，正在安装并重新启动…");
  core::stop_core();
  core::stop_requested().exchange(false);

  Status installed = package.install(installer);
  // Only a failed install comes back here.
  update_installing().store(false);
  publish_update_progress(app, kPhaseIdle);
  shell::append_core_log("update install failed: " + (installed ? std::string("installer returned") : installed.error()));
  if (auto launched = core::launch_core(app); !launched) {
    shell::append_core_log("core recovery after update failure: " + launched.error());
    return fail(kInstallUnrecoveredText);
  }
  return fail(kInstallRecoveredText);
}

}  // namespace

Result<std::string> run_update(shell::App& app) {
  auto package = make_update_package(app);
  return run_update(app, *package);
}

Result<std::string> run_update(shell::App& app, UpdatePackage& package) {
  if (update_running().exchange(true)) return fail(kRunActiveText);
  RunningClaim claim;

  publish_update_progress(app, kPhaseChecking);
  // The whole run, from the check to the installer on disk, can be
  // cancelled: the signal is in the slot until the reader core is stopped.
  auto cancel = platform::CancelSignal::create();
  fill_cancel_slot(cancel);
  CancelSlotClaim slot_claim;
  auto cancelled = [&] {
    slot_claim.release();
    publish_update_progress(app, kPhaseIdle);
    return std::string(kDownloadCancelledText);
  };

  if (auto ready = package.set_up(); !ready) {
    shell::append_core_log("updater init failed: " + ready.error());
    publish_update_progress(app, kPhaseIdle);
    return fail(kInitFailedText);
  }
  auto offered = package.check(cancel);
  if (!offered && offered.error().kind == ErrorKind::cancelled) return cancelled();
  if (!offered) {
    shell::append_core_log("update check failed: " + offered.error().text);
    publish_update_progress(app, kPhaseIdle);
    return fail(kCheckFailedText);
  }
  if (!*offered) {
    publish_update_progress(app, kPhaseIdle);
    return std::string(kUpToDateText);
  }

  publish_update_progress(app, kPhaseDownloading);
  DownloadProgress progress(app);
  auto downloaded = package.download(
      [&](std::size_t length, std::optional<std::uint64_t> total) { progress.on_chunk(length, total); },
      [&] { publish_update_progress(app, kPhaseVerifying); }, cancel);
  if (!downloaded && downloaded.error().kind == ErrorKind::cancelled) return cancelled();
  if (!downloaded) {
    shell::append_core_log("signed update download failed: " + downloaded.error().text);
    publish_update_progress(app, kPhaseIdle);
    return fail(kDownloadFailedText);
  }

  // The installer goes on disk while the reader core still runs, so that
  // the core is down only for the hand-over itself.
  auto installer = package.prepare(*downloaded, cancel);
  if (!installer && installer.error().kind == ErrorKind::cancelled) return cancelled();
  slot_claim.release();
  if (!installer) {
    publish_update_progress(app, kPhaseIdle);
    shell::append_core_log("update install failed: " + installer.error().text);
    return fail(kInstallRecoveredText);
  }
  return install_and_recover(app, package, *installer);
}

}  // namespace wrenfold::update
