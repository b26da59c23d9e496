// The shipped shell with the real demo core, run under Wine with the
// WebView2 engine double as its WebView2Loader.dll (a stage of its own:
// the shell as built, core\, the double), in a run folder of its own (its
// data folder, the double's journal, the desktop stand-ins' record), and
// driven through the double's control pipe.
//
//   ShellRun run;                                   // waits for the reader page
//   auto reply = run.invoke(run.reader_url(), "app_version");
//   EXPECT_EQ(reply["value"], "0.4.9");
//   run.close_window();
//   EXPECT_EQ(run.wait_exit(), 0u);
//
// Every wait has a generous upper bound and ends as soon as what it waits
// for is recorded; nothing sleeps for a fixed time. The shell is a single
// instance per user: the tests that start it hold one lock (CMake's
// wrenfold_webview2_double_test does that).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wrenfold::test::webview2 {

using Json = nlohmann::json;

// How long any one wait may take (Wine starts processes slowly).
inline constexpr std::chrono::milliseconds kPatience{90000};

struct RunOptions {
  // The double's scripted variants (see tests/windows/webview2_double).
  Json variants = Json::object();
  // More environment variables for the shell.
  std::vector<std::pair<std::wstring, std::wstring>> environment;
  // Whether the constructor waits until the reader page is the document.
  bool wait_for_reader = true;
  // Whether the constructor connects the control pipe (a shell that ends
  // before making a web view has none).
  bool connect = true;
};

class ShellRun {
 public:
  explicit ShellRun(RunOptions options = {});
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;
  // Ends the shell (and its core) if it still runs; removes the run folder
  // unless the test failed.
  ~ShellRun();

  // --- the control channel (tests/windows/webview2_double/control_pipe.h)
  // One command and its answer; a broken channel fails the test.
  Json send(const Json& command);
  // The first record entry from `since` on that `match` matches, or null
  // after `limit`.
  Json wait_for(const Json& match, std::uint64_t since = 0, std::chrono::milliseconds limit = kPatience);
  // The record so far (from the running double).
  Json entries(std::uint64_t since = 0);
  std::uint64_t next_seq();
  // Entries of the journal file, complete once the shell has ended.
  Json journal() const;
  // Objects handed out, handlers held, web views.
  Json report();
  // Sets variants of the running double.
  void set_variants(const Json& changes);
  // Runs a page action ({"cmd": ...}); the seq its effects start at.
  std::uint64_t act(const Json& command);

  // --- the page's side of the bridge, as the injected script speaks it
  // The text window.wrenfoldShell posts for `call` ({"kind": ..., ...})
  // from a page that says it is `page`; the call's id is added.
  std::string bridge_message(const std::string& page, Json call, std::uint64_t id) const;
  // Posts `call` as the document `source` and returns the reply message the
  // shell posted for it ({"kind": "reply", "id", "ok", "value" | "error"}),
  // or null when none came.
  Json call(const std::string& source, Json call);
  Json invoke(const std::string& source, const std::string& command, Json args = nullptr);
  std::uint64_t new_call_id() { return ++calls_; }

  // --- the program
  const std::string& reader_url() const { return reader_url_; }
  // http://127.0.0.1:PORT
  std::string reader_origin() const;
  // The window the web view was made in.
  HWND window();
  bool window_visible();
  void close_window();
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit = kPatience);
  DWORD process_id() const { return process_.dwProcessId; }
  // The running demo core's process id (0 when none).
  DWORD core_process_id() const;
  // URLs handed to the desktop during this run, as "xdg-open URL" or
  // "xdg-email URL" (under Wine ShellExecuteW ends in winebrowser, which
  // runs xdg-open or xdg-email: the stand-ins first on the tests' PATH
  // record each).
  std::vector<std::string> handoffs() const;
  // Waits until `count` hand-offs are recorded.
  std::vector<std::string> wait_for_handoffs(std::size_t count, std::chrono::milliseconds limit = kPatience) const;
  std::string core_log() const;
  // What the shell wrote to its standard error so far (its own log of
  // failures: "the web view could not be created ...").
  std::string shell_stderr() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  void connect();
  std::string read_line();

  std::filesystem::path folder_;
  std::wstring pipe_name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  std::string reader_url_;
  std::string pending_;
  std::uint64_t calls_ = 1000;
  std::size_t handoff_start_ = 0;
};

// A suite whose tests share one shell (a start under Wine costs seconds),
// started before its first test and ended after its last:
//   class Bridge : public SharedShellSuite<Bridge> {};   // Bridge::run_
// A suite that needs other options says so with its own static
// run_options().
template <typename Suite>
class SharedShellSuite : public ::testing::Test {
 public:
  static RunOptions run_options() { return {}; }
  static void SetUpTestSuite() { run_ = new ShellRun(Suite::run_options()); }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static inline ShellRun* run_ = nullptr;
};

// How the engine spells the URIs it reports (NavigationStarting's Uri, the
// web view's Source, a request's Uri, a message's Source): normalised
// (scheme and host in lower case, no default port, "/" for an empty path),
// and in the canonical form its percent-encoding too (upper-case
// hexadecimal digits, unreserved characters decoded). A typed suite runs
// its tests under each (TYPED_TEST_SUITE(Suite, UriForms, UriFormName)).
struct UriFormNormalised {
  static constexpr const char* kName = "Normalised";
  static Json variants() { return Json::object(); }
};
struct UriFormCanonical {
  static constexpr const char* kName = "Canonical";
  static Json variants() { return {{"canonical_uris", true}}; }
};
using UriForms = ::testing::Types<UriFormNormalised, UriFormCanonical>;
struct UriFormName {
  template <typename Form>
  static std::string GetName(int) {
    return Form::kName;
  }
};

// True when a process with this id is still running.
bool process_running(DWORD process_id);

// The entries of `entries` (a record or journal) of `kind`.
std::vector<Json> of_kind(const Json& entries, const std::string& kind);
// Fails the test for every violation of the engine's contract the double
// recorded (engine calls from another thread, a callback while another
// ran, a message loop inside a handler, an object released more often
// than referenced).
void expect_no_violations(const Json& entries);
// The launch token in a reader URL (the 64 characters after "token="), or
// empty.
std::string token_of(const std::string& reader_url);
// The files below `folder` whose bytes hold `text`; a folder that cannot
// be read to the end fails the test.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& text);
// Asks `check` again until it holds or `limit` passes (for what only the
// window system shows, such as a window becoming visible).
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit = kPatience);
// Ends the run's reader core at once, as a crash would, and waits until it
// is gone.
void end_core(ShellRun& run);

}  // namespace wrenfold::test::webview2
