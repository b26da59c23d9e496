// The update run in the real shell under Xvfb: a test build of the shell
// whose compiled-in endpoint is an HTTPS server of this test on 127.0.0.1,
// with the fixture reader core.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>

#include "e2e/shell_process.h"
#include "support/utc_time_text.h"

namespace wrenfold::testing {
namespace {

// Folder holding the test's TLS certificate and key and the minisign keys; the helpers below read
// server.pem, server.key and minisign.key from it by name.
const std::filesystem::path kPki = PKI_FOLDER;

// A manifest signature's trusted comment, issued `issued` and holding for
// `days`.
std::string manifest_comment(std::time_t issued, int days = 14) {
  // Expiry is the issue time plus days times 86400 seconds. With the default 14 days and an issue
  // time 60 s ago, the manifest holds for 14 days less a minute. The "expired" case below issues
  // 15 days back, so its window ended a day ago.
  return "wrenfold-manifest issued=" + utc_time_text(issued) + " expires=" + utc_time_text(issued + days * 86400);
}

// The .minisig text of `bytes` made with `secret_key` and `comment`.
std::string minisign_text(const std::string& bytes, const std::filesystem::path& secret_key,
                          const std::string& comment) {
  // Each call signs in its own fresh folder, because minisign signs a file given by path (-m), not
  // bytes from a stream.
  TempFolder work;
  // The manifest bytes are written as latest.json, and the signature is read back from
  // latest.json.minisig, which is minisign's default output name for that file.
  std::ofstream(work / "latest.json", std::ios::binary) << bytes;
  // -t sets the trusted comment that the signature covers. The comment is spliced between single
  // quotes, so it must not hold a quote. Output is discarded, so a failure shows only in the exit
  // status.
  const std::string command = "minisign -S -s " + secret_key.string() + " -m " + (work / "latest.json").string() +
                              " -t '" + comment + "' >/dev/null 2>&1";
  // EXPECT rather than ASSERT, since a fatal gtest assertion can only be used in a function
  // returning void.
  EXPECT_EQ(std::system(command.c_str()), 0);
  return read_file(work / "latest.json.minisig");
}

// The update server: manifest, its signature and packages, as each test
// sets them. Whatever it serves as the manifest (no bytes for a 204) is
// signed fresh with the build's key unless a test says otherwise.
class UpdateServer {
 public:
  UpdateServer() : server_((kPki / "server.pem").c_str(), (kPki / "server.key").c_str()) {
    // The request is recorded under the lock, but manifest_delay is waited out after the lock is
    // released. That keeps requests() and package_requests() answerable while a slow reply is
    // pending.
    server_.Get("/desktop/linux/x86_64/latest.json", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard guard(lock_);
        std::string target = request.path;
        // Rebuilds the full target: the first parameter is joined with '?', any later one with
        // '&'. For example, current=0.4.9 gives "/desktop/linux/x86_64/latest.json?current=0.4.9",
        // the form the start-up test compares against.
        for (const auto& [key, value] : request.params) target += (target == request.path ? "?" : "&") + key + "=" + value;
        manifest_requests.push_back(target);
        // Only the latest manifest request's headers are kept; each request overwrites them.
        accept = request.get_header_value("Accept");
        user_agent = request.get_header_value("User-Agent");
      }
      // The delay keeps one check in flight long enough for a second check to arrive, as in
      // ASecondCheckWhileOneRunsIsTurnedAway.
      std::this_thread::sleep_for(manifest_delay);
      // With the default 204, no content is set, so the reply has an empty body.
      response.status = manifest_status;
      if (manifest_status != 204) response.set_content(manifest, "application/json");
    });
    // Serves whatever signature holds at the time of the request. A test that resets it turns this
    // route into a 404, which is the "unsigned" case.
    server_.Get("/desktop/linux/x86_64/latest.json.minisig", [this](const httplib::Request&, httplib::Response& response) {
      if (signature) {
        response.set_content(*signature, "application/octet-stream");
      } else {
        response.status = 404;
      }
    });
    // Downloads are counted so tests can show that a refused manifest led to no package request.
    server_.Get("/packages/update.bin", [this](const httplib::Request&, httplib::Response& response) {
      {
        std::lock_guard guard(lock_);
        ++package_requests_;
      }
      response.set_content(package, "application/octet-stream");
    });
    // Signs the initial empty 204 manifest before listening, so even a server with no offer has a
    // signature ready for the first request.
    sign_manifest();
    // Binds to the fixed UPDATE_PORT that the test build's endpoint uses. A failed bind is only
    // stored here; SetUp reports it.
    bound_ = server_.bind_to_port("127.0.0.1", UPDATE_PORT);
    // listen_after_bind blocks this thread until stop() is called in the destructor.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateServer() {
    // stop() has to come first, or join() would wait forever on the blocking listen.
    server_.stop();
    thread_.join();
  }
  bool bound() const { return bound_; }

  // Offers `bytes` as version `version`, signed with the build's key, in a
  // manifest signed fresh.
  void offer(const std::string& version, const std::string& bytes, const std::string& signed_version) {
    // The package is signed in its own temporary folder. Its trusted comment carries
    // signed_version, which can differ from version, so a test can sign "v0.5.0" or "0.5.0".
    TempFolder work;
    std::ofstream(work / "update.bin", std::ios::binary) << bytes;
    const std::string command = "minisign -S -s " + (kPki / "minisign.key").string() + " -m " +
                                (work / "update.bin").string() + " -t 'timestamp:1\tfile:update.bin\tversion:" +
                                signed_version + "' >/dev/null 2>&1";
    // ASSERT works here because offer returns void. On failure it returns before package, manifest
    // or status change.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The whole .minisig file goes into the manifest as base64, and -w0 keeps it on one line.
    const std::string signature = command_output("base64 -w0 " + (work / "update.bin.minisig").string());
    package = bytes;
    // The manifest's version gets a "v" prefix, so offer("0.5.0", ...) advertises "v0.5.0". Its
    // only platform entry points at this server's package route.
    manifest = nlohmann::json{{"version", "v" + version},
                              {"notes", "测试更新"},
                              {"pub_date", "2026-12-01T10:00:00Z"},
                              {"platforms",
                               {{"linux-x86_64",
                                 {{"url", "https://127.0.0.1:" + std::to_string(UPDATE_PORT) + "/packages/update.bin"},
                                  {"signature", signature}}}}}}
                   .dump();
    // The status must change before signing, because sign_manifest signs an empty string while the
    // status is 204.
    manifest_status = 200;
    // The manifest changed, so the old signature is replaced. A test wanting another signature
    // calls sign_manifest after offer.
    sign_manifest();
  }

  // Signs what is served as the manifest with `secret_key` and `comment`.
  void sign_manifest(const std::string& comment = manifest_comment(std::time(nullptr) - 60),
                     const std::filesystem::path& secret_key = kPki / "minisign.key") {
    // The default comment argument is evaluated at each call, so every signing gets an issue time
    // one minute before that call.
    signature = minisign_text(manifest_status == 204 ? std::string() : manifest, secret_key, comment);
  }

  // Returns a copy taken under the lock, because the handler thread appends to the list.
  std::vector<std::string> requests() {
    std::lock_guard guard(lock_);
    return manifest_requests;
  }
  int package_requests() {
    std::lock_guard guard(lock_);
    return package_requests_;
  }

  std::string manifest;
  // Stays 204 (no update information) until offer() is called.
  int manifest_status = 204;
  std::optional<std::string> signature;  // none: 404
  std::chrono::milliseconds manifest_delay{0};
  std::string package;
  // Headers of the latest manifest request, written by the handler thread under the lock.
  std::string accept;
  std::string user_agent;

 private:
  httplib::SSLServer server_;
  std::mutex lock_;  // guards manifest_requests, package_requests_ and the header copies
  std::vector<std::string> manifest_requests;
  int package_requests_ = 0;
  bool bound_ = false;
  std::thread thread_;
};

// A zip whose top-level setup.exe is a script that records its arguments.
std::string recording_installer_zip(const std::filesystem::path& record) {
  TempFolder work;
  // The script writes each argument on its own line to a .tmp file and then renames it. A test
  // polling for the record therefore never reads it half written.
  std::ofstream(work / "setup.exe") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                    << record.string() << ".tmp'\nmv '" << record.string() << ".tmp' '"
                                    << record.string() << "'\n";
  // chmod runs before zipping so the executable bit is stored in the archive. Zipping from inside
  // work puts setup.exe at the top level.
  const std::string command = "cd " + work.path().string() + " && chmod +x setup.exe && zip -q update.zip setup.exe";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return read_file(work / "update.zip");
}

// Each test gets a new server on the fixed port and a freshly installed shell with the fixture
// core. Both are built before SetUp, which only checks the bind.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    ASSERT_TRUE(server.bound()) << "port " << UPDATE_PORT << " is taken";
  }
  // Script for the fixture's reader page: calls check_update once it loads.
  void page_checks_for_updates(int times = 1) {
    std::string script;
    for (int i = 0; i < times; ++i) {
      // The 200 ms pause starts right after the invoke, not after its answer. So with times = 2
      // the second check begins while the first is still waiting on a delayed manifest.
      script += "wrenfoldShell.invoke('check_update').then(v => report({ok: v}), e => report({err: e}));";
      script += "await new Promise(r => setTimeout(r, 200));";
    }
    // The script reaches the fixture page through the environment, so this must be called before
    // start().
    shell.env["WF_FIXTURE_PAGE_SCRIPT"] = script;
  }
  std::vector<nlohmann::json> reports() {
    std::vector<nlohmann::json> out;
    // Takes the payload from each record's "value" field, keeping the order of the records.
    for (const auto& r : shell.records("report")) out.push_back(r["value"]);
    return out;
  }

  UpdateServer server;
  ShellProcess shell{FIXTURE_CORE_PATH};
};

TEST_F(UpdateEndToEnd, TheStartUpCheckAsksTheEndpointAndFindsNoUpdate) {
  shell.env["VOZUZIZ_EDORI_AUTO_UPDATE"] = "";  // present, though empty
  const pid_t pid = shell.start();
  ASSERT_TRUE(shell.wait_for_log("auto update check (test hook) starting", 40s));
  ASSERT_TRUE(shell.wait_for_log("auto update check: 当前已是最新版本。"));
  // Exactly one manifest request, carrying the shell's version 0.4.9 as the current parameter.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/desktop/linux/x86_64/latest.json?current=0.4.9"});
  EXPECT_EQ(server.accept, "application/json");
  EXPECT_NE(server.user_agent.find("0.4.9"), std::string::npos);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

// The shell's mappings as /proc lists them.
std::string maps_of(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/maps"); }

TEST_F(UpdateEndToEnd, TheUpdaterModuleIsLoadedByTheFirstUpdateCheckOnly) {
  shell.env["VOZUZIZ_EDORI_AUTO_UPDATE"] = "";
  const pid_t pid = shell.start();
  ASSERT_TRUE(eventually([&] { return !shell.records("request").empty(); }, 40s)) << read_file(shell.log_path());
  // The mappings are read as soon as the page has made a request, before the start-up check logs
  // its start.
  const std::string shown = maps_of(pid);
  // Read before the check began, or it would tell nothing.
  ASSERT_FALSE(shell.log_has("auto update check (test hook) starting")) << "the page showed only after 10 s";
  // Each library is matched by a substring of the mapped path. The updater is matched by file
  // name, curl and zip by name prefix, so a version suffix still matches.
  for (const char* library : {"/libwrenfold-updater.so", "/libcurl", "/libzip"})
    EXPECT_EQ(shown.find(library), std::string::npos) << library << " is mapped while no update runs";
  ASSERT_TRUE(shell.wait_for_log("auto update check: 当前已是最新版本。", 40s)) << read_file(shell.log_path());
  const std::string checked = maps_of(pid);
  // After the check, the updater is matched by its full installed path. This shows the copy beside
  // the program is the one that was loaded.
  for (const std::string& library : {shell.updater_module().string(), std::string("/libcurl"), std::string("/libzip")})
    EXPECT_NE(checked.find(library), std::string::npos) << library << " is not mapped after a check";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST_F(UpdateEndToEnd, WithoutItsUpdaterModuleACheckFailsWithWhyAndTheShellGoesOn) {
  // Removed before start, so the first check cannot load the module.
  std::filesystem::remove(shell.updater_module());
  server.offer("0.5.0", "package", "0.5.0");
  page_checks_for_updates();
  const pid_t pid = shell.start();
  ASSERT_TRUE(eventually([&] { return reports().size() == 1; }, 40s)) << read_file(shell.log_path());
  EXPECT_EQ(reports()[0], nlohmann::json({{"err", "更新服务暂时无法连接，当前版本仍可使用。"}}));
  const auto lines = shell.log();
  const std::string why = "update check failed: the updater module is not available: " +
                          shell.updater_module().string() + ": cannot open shared object file";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.starts_with(why); }))
      << read_file(shell.log_path());
  // No manifest request was made: the check failed before reaching the network.
  EXPECT_TRUE(server.requests().empty());
  // waitpid with WNOHANG returns 0 while the child is still running.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the shell keeps running";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST_F(UpdateEndToEnd, AVerifiedPackageIsHandedToItsInstallerAndTheShellEnds) {
  const auto installer_record = shell.folder / "installer-args.txt";
  server.offer("0.5.0", recording_installer_zip(installer_record), "v0.5.0");
  page_checks_for_updates();
  // An argument holding a space and a slash checks that the shell's own arguments reach the
  // installer unchanged.
  const pid_t pid = shell.start({"--flag", "a b/c"});
  EXPECT_EQ(shell.wait_exit(pid, 60s), 0) << read_file(shell.log_path());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(installer_record); }));
  // The fixed flags come first, then the shell's arguments after /ARGS, one per line, as the
  // recording script writes them.
  EXPECT_EQ(read_file(installer_record), "/P\n/UPDATE\n/R\n/ARGS\n--flag\na b/c\n");
  EXPECT_TRUE(shell.log_has("update download and signature verification finished; stopping core for install"));
  // The fixture core recorded its stdin closing exactly once, before the installer was started.
  EXPECT_EQ(shell.records("stdin-closed").size(), 1u) << "the core was stopped before the hand-over";
}

TEST_F(UpdateEndToEnd, AFailedInstallBringsTheCoreBackWithoutACrashPage) {
  // Bytes that are not a zip archive, so the install step fails after the download and signature
  // check.
  server.offer("0.5.0", "MZ this is a Windows program", "0.5.0");
  page_checks_for_updates();
  const pid_t pid = shell.start();
  // Two start records: the first core, and a core started again after the failed install.
  ASSERT_TRUE(eventually([&] { return shell.records("start").size() == 2; }, 60s)) << read_file(shell.log_path());
  EXPECT_TRUE(eventually([&] { return shell.records("request").size() >= 2; })) << "the new core's page is shown";
  const auto lines = shell.log();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("update install failed: "); }));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.find("exited while the app") != std::string::npos; }));
  EXPECT_TRUE(std::filesystem::exists(shell.folder / "data")) << "the shell keeps running";
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST_F(UpdateEndToEnd, RefusedUpdateInformationLeavesTheShellAsItIs) {
  // A key the build does not trust.
  TempFolder keys;
  // -W creates a key pair without a password, so signing with it needs no prompt.
  ASSERT_EQ(std::system(("minisign -G -W -p " + (keys / "other.pub").string() + " -s " + (keys / "other.key").string() +
                         " >/dev/null")
                            .c_str()),
            0);
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* name;
    std::function<void(UpdateServer&)> serve;
    std::string text;
    std::string stored;  // the data folder's newest accepted issue time, before the start
  };
  // The "rolled back" case stores an issue time an hour ahead, so a manifest signed a minute ago
  // counts as older.
  const std::vector<Case> cases = {
      {"unsigned", [](UpdateServer& s) { s.signature.reset(); }, "the update information is not signed", ""},
      {"untrusted key", [&](UpdateServer& s) { s.sign_manifest(manifest_comment(now - 60), keys / "other.key"); },
       "the update information is signed by a key this installation does not trust", ""},
      {"expired", [&](UpdateServer& s) { s.sign_manifest(manifest_comment(now - 15 * 86400)); },
       "the update information is out of date", ""},
      {"rolled back", [](UpdateServer&) {},
       "the update information is older than the update information this installation has already seen",
       std::to_string(now + 3600) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh installation, but the server is shared. So each case offers again,
    // which clears the previous case's manifest and signature changes.
    ShellProcess installed{FIXTURE_CORE_PATH};
    server.offer("0.5.0", "package", "0.5.0");
    // Runs after offer, because offer signs afresh and would undo the case's change.
    c.serve(server);
    const auto history = installed.folder / "data" / "WrenfoldReaderDesktopSpike" / "update-manifest-issued";
    if (!c.stored.empty()) {
      std::filesystem::create_directories(history.parent_path());
      std::ofstream(history, std::ios::binary) << c.stored;
    }
    installed.env["WF_FIXTURE_PAGE_SCRIPT"] =
        "wrenfoldShell.invoke('check_update').then(v => report({ok: v}), e => report({err: e}));";
    const auto program_before = read_file(installed.program());
    const pid_t pid = installed.start();
    auto reported = [&] { return installed.records("report"); };
    ASSERT_TRUE(eventually([&] { return reported().size() == 1; }, 40s)) << read_file(installed.log_path());
    EXPECT_EQ(reported()[0]["value"], nlohmann::json({{"err", c.text}}));
    EXPECT_TRUE(installed.log_has("update check failed: " + c.text)) << read_file(installed.log_path());
    // The count adds up across cases on the shared server, so 0 in each case means no case
    // downloaded anything.
    EXPECT_EQ(server.package_requests(), 0);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the shell keeps running";
    EXPECT_EQ(read_file(installed.program()), program_before);
    // A missing file counts as empty, matching the empty stored value of the first three cases.
    EXPECT_EQ(std::filesystem::exists(history) ? read_file(history) : "", c.stored) << "nothing was accepted";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(installed.wait_exit(pid), 0);
  }
}

TEST_F(UpdateEndToEnd, AnAcceptedManifestIsRememberedAcrossStarts) {
  // The same version as the running shell, so the check finds nothing newer.
  server.offer("0.4.9", "package", "0.4.9");  // not newer: nothing to install
  const std::time_t issued = std::time(nullptr) - 60;
  // Signs again with a known issue time so the stored value can be compared exactly.
  server.sign_manifest(manifest_comment(issued));
  page_checks_for_updates();
  const pid_t pid = shell.start();
  ASSERT_TRUE(eventually([&] { return reports().size() == 1; }, 40s)) << read_file(shell.log_path());
  EXPECT_EQ(reports()[0], nlohmann::json({{"ok", "当前已是最新版本。"}}));
  // Stored as decimal seconds followed by a newline.
  EXPECT_EQ(read_file(shell.folder / "data" / "WrenfoldReaderDesktopSpike" / "update-manifest-issued"),
            std::to_string(issued) + "\n");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST_F(UpdateEndToEnd, ASecondCheckWhileOneRunsIsTurnedAway) {
  server.manifest_delay = 2000ms;
  page_checks_for_updates(2);
  const pid_t pid = shell.start();
  ASSERT_TRUE(eventually([&] { return reports().size() == 2; }, 40s)) << read_file(shell.log_path());
  // The turned-away second call answers at once, so it reports before the first call, which waits
  // out the 2000 ms delay.
  EXPECT_EQ(reports()[0], nlohmann::json({{"err", "更新检查正在进行，请稍候。"}}));
  EXPECT_EQ(reports()[1], nlohmann::json({{"ok", "当前已是最新版本。"}}));
  EXPECT_EQ(server.requests().size(), 1u);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST_F(UpdateEndToEnd, APageOnAnotherLoopbackPortIsRefused) {
  // A second local server whose page asks for the update commands.
  httplib::Server other;
  std::mutex lock;
  std::vector<nlohmann::json> answers;
  other.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<!doctype html><script>"
        "const post = v => fetch('/report', {method: 'POST', body: JSON.stringify(v)});"
        "window.addEventListener('load', async () => {"
        "  for (const c of ['app_version', 'update_status', 'check_update', 'cancel_update'])"
        "    await wrenfoldShell.invoke(c).then(v => post({c, ok: v}), e => post({c, err: e}));"
        "});</script>",
        "text/html");
  });
  // Runs on the server's threads, hence the lock shared with the polling below.
  other.Post("/report", [&](const httplib::Request& request, httplib::Response&) {
    std::lock_guard guard(lock);
    answers.push_back(nlohmann::json::parse(request.body));
  });
  // Any free loopback port, so the page's origin differs from the fixture page's.
  const int port = other.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { other.listen_after_bind(); });

  // The fixture page navigates away to the other server's page.
  shell.env["WF_FIXTURE_PAGE_SCRIPT"] = "location.href = 'http://127.0.0.1:" + std::to_string(port) + "/';";
  const pid_t pid = shell.start();
  const bool answered = eventually([&] {
    std::lock_guard guard(lock);
    return answers.size() == 4;
  });
  // The server is stopped and joined before the ASSERT, so the thread is joined even when the
  // assertion returns early.
  other.stop();
  serving.join();
  ASSERT_TRUE(answered) << read_file(shell.log_path());
  // Only app_version is answered for a page of another origin; the three update commands are
  // refused.
  EXPECT_EQ(answers[0], nlohmann::json({{"c", "app_version"}, {"ok", "0.4.9"}}));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(answers[i]["err"], "更新入口仅供当前阅读器使用。") << answers[i];
  // The refused commands never reached the update server.
  EXPECT_TRUE(server.requests().empty());
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

}  // namespace
}  // namespace wrenfold::testing
