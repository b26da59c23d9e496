// The update run's phases, texts, flags and recovery, with a stand-in update
// package and, where the run touches the core, the fixture reader core.
#include "update/run_update.h"

#include <gtest/gtest.h>

#include <future>

#include "app/supervisor_core_control.h"
#include "core/core_supervisor.h"
#include "lib/url/url.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "services/shell_access.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"
#include "update/startup_check.h"
#include "update/commands.h"

namespace wrenfold::update {
namespace {

using namespace std::chrono_literals;
using testing::log_messages;

// Update steps each of which the test decides.
class ScriptedSteps : public UpdateSteps {
 public:
  Status set_up() override { return set_up_result; }
  // The hook runs before the result is returned, so a test can act, for example by cancelling,
  // while the run is inside its check.
  Outcome<bool> check(const std::shared_ptr<threads::CancelSignal>& cancel) override {
    if (check_hook) check_hook(cancel);
    return check_result;
  }
  Outcome<DownloadedPackage> download(const ChunkCallback& on_chunk, const std::function<void()>& on_finished,
                                      const std::shared_ptr<threads::CancelSignal>& cancel) override {
    // The hook runs first. The signal is then checked before any chunk and again after each pause,
    // so a cancel raised during a pause ends the download with a cancelled error instead of
    // delivering more chunks.
    if (download_hook) download_hook(cancel);
    if (cancel->raised()) return cancelled();
    for (auto [length, pause] : chunks) {
      std::this_thread::sleep_for(pause);
      if (cancel->raised()) return cancelled();
      // on_chunk receives each chunk's own length and the same announced total, or none when total
      // is unset.
      on_chunk(length, total);
    }
    // on_finished is reached only when every chunk was delivered. download_result then decides the
    // outcome, even when it is a failure.
    on_finished();
    return download_result;
  }
  Outcome<InstallerOnDisk> prepare(const DownloadedPackage&, const std::shared_ptr<threads::CancelSignal>&) override {
    // steps records the call order, so tests can see whether install followed prepare.
    steps.push_back("prepare");
    if (prepare_hook) prepare_hook();
    return prepare_result;
  }
  Status install(const InstallerOnDisk&) override {
    steps.push_back("install");
    installs++;
    return install_result;
  }

  // An error of kind cancelled. The tests expect run_update to answer it with its cancelled text,
  // not a failure text.
  static std::unexpected<Error> cancelled() { return fail(ErrorKind::cancelled, "cancelled"); }

  // The defaults describe a run that finds an update, downloads it and prepares an NSIS installer,
  // and then fails to install. Each test changes only the fields it needs.
  Status set_up_result;
  Outcome<bool> check_result = true;
  std::function<void(const std::shared_ptr<threads::CancelSignal>&)> check_hook;
  // Each pair holds a chunk's length and the pause slept before it is delivered.
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> chunks;
  std::optional<std::uint64_t> total;
  std::function<void(const std::shared_ptr<threads::CancelSignal>&)> download_hook;
  Outcome<DownloadedPackage> download_result = DownloadedPackage{"/tmp/x", "/tmp/x/package.part"};
  std::function<void()> prepare_hook;
  Outcome<InstallerOnDisk> prepare_result = InstallerOnDisk{InstallerKind::nsis, "/tmp/x/setup.exe", "/tmp/x", false};
  // Installing fails by default, so no test runs a real install.
  Status install_result = fail("Exec format error (os error 8)");
  std::vector<std::string> steps;
  int installs = 0;
};

class RunUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
    // Opened after LOCALAPPDATA points at the temporary home. log() reads it back through
    // core_log_path.
    ASSERT_TRUE(services::open_core_log());
    access.open(fake);
  }
  // Stops any core a test launched, waiting up to two seconds.
  void TearDown() override { core.shut_down(2s); }

  // The published records as "phase downloaded total".
  std::vector<std::string> published() {
    std::vector<std::string> out;
    // Every emitted event must be the progress event. A total printed as null comes from dump() of
    // a JSON null, meaning no size was announced.
    for (const auto& [event, record] : fake.emitted()) {
      EXPECT_EQ(event, "desktop-update-progress");
      out.push_back(record["phase"].get<std::string>() + " " + record["downloaded"].dump() + " " +
                    record["total"].dump());
    }
    return out;
  }
  std::vector<std::string> log() { return log_messages(services::core_log_path()); }

  testing::TempFolder home;
  testing::FakeShell fake;
  services::ShellAccess access;
  UpdateState state;
  // The supervisor reads state.installing through this callback. Members are built in declaration
  // order, so access and state exist before core uses them.
  core::CoreSupervisor core{access, home / "shell", [this] { return state.installing.load(); }};
  app::SupervisorCoreControl core_control{core};
  threads::TaskRunner tasks;
  // This factory makes no steps. Tests pass their own ScriptedSteps straight to run_update.
  UpdateContext app{access, core_control, state, tasks, [] { return std::unique_ptr<UpdateSteps>(); }};
  ScriptedSteps package;
};

TEST_F(RunUpdateTest, NoUpdatePublishesCheckingThenIdle) {
  package.check_result = false;
  // A check that finds nothing publishes checking and then idle, and leaves the running flag
  // cleared.
  EXPECT_EQ(run_update(app, package), "当前已是最新版本。");
  EXPECT_EQ(published(), (std::vector<std::string>{"checking 0 null", "idle 0 null"}));
  EXPECT_FALSE(state.running.load());
  EXPECT_EQ(state.last_progress.get(), progress_record("idle", 0, std::nullopt));
}

TEST_F(RunUpdateTest, SetUpAndCheckFailuresAreLoggedAndLeaveIdle) {
  package.set_up_result = fail("Updater does not have any endpoints set.");
  // A set-up failure and a check failure each give the user a different text, while the underlying
  // error goes to the log.
  EXPECT_EQ(run_update(app, package), std::unexpected(std::string("无法检查更新，请稍后重试。")));
  package.set_up_result = {};
  package.check_result = fail(ErrorKind::failed, "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(run_update(app, package), std::unexpected(std::string("更新服务暂时无法连接，当前版本仍可使用。")));
  EXPECT_EQ(log(), (std::vector<std::string>{"updater init failed: Updater does not have any endpoints set.",
                                             "update check failed: Could not fetch a valid release JSON from the remote"}));
  EXPECT_EQ(published().back(), "idle 0 null");
}

TEST_F(RunUpdateTest, RefusedUpdateInformationIsToldAsItIsNeverAsUpToDate) {
  // For signature, expiry and rollback refusals, the check's own text is returned as the answer in
  // place of the generic unreachable text.
  for (ErrorKind kind : {ErrorKind::bad_signature, ErrorKind::expired, ErrorKind::rolled_back}) {
    package.check_result = fail(kind, "the update information is out of date");
    EXPECT_EQ(run_update(app, package), std::unexpected(std::string("the update information is out of date")));
    EXPECT_EQ(log().back(), "update check failed: the update information is out of date");
    EXPECT_EQ(published().back(), "idle 0 null");
  }
}

TEST_F(RunUpdateTest, ASecondRunIsTurnedAwayWithoutPublishing) {
  // Another run holds the flag, so this run must return without publishing anything or clearing
  // the flag.
  state.running.store(true);
  EXPECT_EQ(run_update(app, package), std::unexpected(std::string("更新检查正在进行，请稍候。")));
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(state.running.load()) << "the flag belongs to the other run";
}

// Running counts are 100, 200, 500 (after a 600 ms pause), 600 and 1000. Only 500, which follows
// the pause, and 1000, which reaches the total, are published besides the initial 0.
TEST_F(RunUpdateTest, DownloadProgressIsThrottledAndEndsWithTheFullCount) {
  package.total = 1000;
  package.chunks = {{100, 0ms}, {100, 0ms}, {300, 600ms}, {100, 0ms}, {400, 0ms}};
  package.download_result = fail(ErrorKind::failed, "The signature verification failed");
  EXPECT_EQ(run_update(app, package),
            std::unexpected(std::string("更新下载或验证失败，当前版本仍可使用，请重试。")));
  EXPECT_EQ(published(), (std::vector<std::string>{"checking 0 null", "downloading 0 null", "downloading 500 1000",
                                                   "downloading 1000 1000", "verifying 0 null", "idle 0 null"}));
  EXPECT_EQ(log().back(), "signed update download failed: The signature verification failed");
  // Once the run ends, the cancel slot holds no signal.
  EXPECT_EQ(state.cancel_slot.signal(), nullptr);
}

// With no total, 200 is published because it follows a 550 ms pause, but the final 300 is not,
// since reaching an announced total cannot trigger it.
TEST_F(RunUpdateTest, WithoutAnnouncedSizeOnlyTheIntervalPublishes) {
  package.chunks = {{100, 0ms}, {100, 550ms}, {100, 0ms}};
  package.download_result = fail(ErrorKind::failed, "x");
  (void)run_update(app, package);
  EXPECT_EQ(published(), (std::vector<std::string>{"checking 0 null", "downloading 0 null", "downloading 200 null",
                                                   "verifying 0 null", "idle 0 null"}));
}

TEST_F(RunUpdateTest, CancelDuringTheDownloadEndsTheRunAsCancelled) {
  package.chunks = {{100, 0ms}, {100, 2000ms}};
  package.download_hook = [&](const auto&) {
    std::thread([this] {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(cancel_update(app, "wrenfold://localhost/"), std::string("正在取消下载…"));
    }).detach();
  };
  EXPECT_EQ(run_update(app, package), std::string("已取消下载，当前版本仍可使用。"));
  EXPECT_EQ(published().back(), "idle 0 null");
  // After the run the slot is empty, so a second cancel finds nothing to cancel.
  EXPECT_EQ(cancel_update(app, "wrenfold://localhost/"), std::unexpected(std::string("当前没有可取消的下载。")));
  EXPECT_EQ(package.installs, 0);
}

TEST_F(RunUpdateTest, ACancelRaisedBeforeTheDownloadStartsIsNotLost) {
  package.download_hook = [&](const auto& signal) { state.cancel_slot.signal()->raise(); (void)signal; };
  EXPECT_EQ(run_update(app, package), std::string("已取消下载，当前版本仍可使用。"));
}

TEST_F(RunUpdateTest, AFailedInstallBringsTheCoreBack) {
  // Puts the fixture core where the supervisor looks for it, so it can be launched now and
  // launched again after the failed install.
  std::filesystem::create_directories(home / "shell" / "core");
  std::filesystem::copy_file(FIXTURE_CORE_PATH, home / "shell" / "core" / "wrenfold-reader-core");
  ASSERT_TRUE(core.launch_core());
  // A navigation with a token marks the reader page of the running core.
  ASSERT_TRUE(fake.window.wait_for_navigation_containing("token="));
  // The installer is put on disk while the core still runs and the window
  // still shows the reader.
  std::size_t navigations_at_prepare = 0;
  bool core_running_at_prepare = false;
  package.prepare_hook = [&] {
    navigations_at_prepare = fake.window.navigations().size();
    core_running_at_prepare = !state.installing.load() && !core.stop_requested();
  };

  EXPECT_EQ(run_update(app, package), std::unexpected(std::string("更新安装失败，已恢复当前版本。")));
  EXPECT_EQ(package.installs, 1);
  EXPECT_EQ(package.steps, (std::vector<std::string>{"prepare", "install"}));
  EXPECT_EQ(navigations_at_prepare, 1u);
  EXPECT_TRUE(core_running_at_prepare);
  EXPECT_EQ(published(), (std::vector<std::string>{"checking 0 null", "downloading 0 null", "verifying 0 null",
                                                   "installing 0 null", "idle 0 null"}));
  EXPECT_FALSE(state.installing.load());
  EXPECT_FALSE(core.stop_requested());
  // There are three navigations: the first reader page, the loading page shown for the install,
  // and the relaunched core's page.
  ASSERT_TRUE(fake.window.wait_for_navigations(3));
  auto navs = fake.window.navigations();
  EXPECT_NE(navs[1].find("desktop_state=loading"), std::string::npos);
  EXPECT_TRUE(navs[1].ends_with("&message=" + url::form_urlencode("更新已验证，正在安装并重新启动…"))) << navs[1];
  EXPECT_NE(navs[2].find("token="), std::string::npos) << "the new core's page";
  // Recovery never shows the error page.
  for (const auto& nav : navs) EXPECT_EQ(nav.find("desktop_state=error"), std::string::npos);
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "update download and signature verification finished; stopping core for install"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "update install failed: Exec format error (os error 8)"), lines.end());
}

TEST_F(RunUpdateTest, AFailedInstallWithoutACoreSaysToReopen) {
  // With no core binary under home/shell, recovery also fails, and the text asks the user to close
  // and reopen the app.
  EXPECT_EQ(run_update(app, package), std::unexpected(std::string("更新安装失败；请关闭应用后重新打开。")));
  EXPECT_TRUE(log().back().starts_with("core recovery after update failure: 找不到 wrenfold-reader-core"));
}

TEST_F(RunUpdateTest, CancelReachesTheRunWhileItChecks) {
  // A check that waits for the server until it is cancelled.
  package.check_hook = [&](const std::shared_ptr<threads::CancelSignal>& cancel) {
    // Cancelling from inside the check raises the same signal the check was given.
    EXPECT_EQ(cancel_update(app, "wrenfold://localhost/"), std::string("正在取消下载…"));
    EXPECT_TRUE(cancel->raised());
  };
  package.check_result = fail(ErrorKind::cancelled, "cancelled");
  EXPECT_EQ(run_update(app, package), std::string("已取消下载，当前版本仍可使用。"));
  EXPECT_EQ(published(), (std::vector<std::string>{"checking 0 null", "idle 0 null"}));
  EXPECT_FALSE(state.running.load()) << "the next check_update can start";
  EXPECT_EQ(cancel_update(app, "wrenfold://localhost/"), std::unexpected(std::string("当前没有可取消的下载。")));
  // A cancelled check is not logged as a failure.
  EXPECT_TRUE(log().empty());
}

TEST_F(RunUpdateTest, AnInstallerThatCannotBePreparedLeavesTheCoreAlone) {
  package.prepare_result = fail(ErrorKind::too_large, "the archive holds 20001 entries, more than the 10000 allowed");
  EXPECT_EQ(run_update(app, package), std::unexpected(std::string("更新安装失败，已恢复当前版本。")));
  EXPECT_EQ(package.steps, std::vector<std::string>{"prepare"});
  EXPECT_EQ(published(), (std::vector<std::string>{"checking 0 null", "downloading 0 null", "verifying 0 null",
                                                   "idle 0 null"}));
  EXPECT_TRUE(fake.window.navigations().empty()) << "no loading page: the core was never stopped";
  EXPECT_EQ(log(), std::vector<std::string>{
                       "update install failed: the archive holds 20001 entries, more than the 10000 allowed"});
  EXPECT_EQ(state.cancel_slot.signal(), nullptr);

  // Cancelled while the installer is prepared.
  package.prepare_result = fail(ErrorKind::cancelled, "cancelled");
  EXPECT_EQ(run_update(app, package), std::string("已取消下载，当前版本仍可使用。"));
}

TEST_F(RunUpdateTest, TheStartUpCheckRunsOnAThreadOfItsOwnOrFailsWithItsText) {
  // A thread the system refuses: the check fails with that text, logged as
  // its outcome.
  auto refused = start_startup_update_check(
      app, [](std::function<void()>) -> Status { return fail("Resource temporarily unavailable (os error 11)"); },
      0ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot start its thread: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(log(), std::vector<std::string>{
                       "auto update check failed: cannot start its thread: Resource temporarily unavailable (os error 11)"});

  // Started: the check runs there and logs its outcome.
  UpdateContext up_to_date{access, core_control, state, tasks, [] {
                             auto package = std::make_unique<ScriptedSteps>();
                             package->check_result = false;
                             return std::unique_ptr<UpdateSteps>(std::move(package));
                           }};
  // The check runs on a detached thread, so the test polls the log for up to 20 seconds until
  // three lines are there.
  ASSERT_TRUE(start_startup_update_check(up_to_date, threads::start_detached, 0ms));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (log().size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  auto lines = log();
  ASSERT_GE(lines.size(), 3u);
  // lines[0] is the refused check's line from above.
  EXPECT_EQ(lines[1], "auto update check (test hook) starting");
  EXPECT_EQ(lines.back(), "auto update check: 当前已是最新版本。");
}

TEST_F(RunUpdateTest, TheCommandsCheckTheirCaller) {
  // Pages on the built-in origin's host name but of another origin
  // (scheme, host and port are compared whole) are not the status page.
  for (const char* page : {"http://127.0.0.1:5173/", "https://example.org/", "http://localhost/", "http://localhost:9/",
                           "wrenfold://localhost:8080/"}) {
    EXPECT_EQ(update_status(app, page), std::unexpected(std::string("更新入口仅供当前阅读器使用。")));
    EXPECT_EQ(cancel_update(app, page), std::unexpected(std::string("更新入口仅供当前阅读器使用。")));
    std::promise<Result<std::string>> answer;
    check_update(app, page, [&](Result<std::string> r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(answer.get_future().get(), std::unexpected(std::string("更新入口仅供当前阅读器使用。")));
  }
  // The query and fragment do not matter, only the origin does. update_status answers without
  // publishing.
  EXPECT_EQ(update_status(app, "wrenfold://localhost/?anything#at-all"), nlohmann::json({{"phase", "idle"}}));
  EXPECT_TRUE(published().empty());
}

}  // namespace
}  // namespace wrenfold::update
