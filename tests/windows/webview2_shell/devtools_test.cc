// The developer tools under the engine double: off on every page (the
// user's shortcut opens nothing) until the status page's command opens
// them; the commands answer what the window does, under either timing of
// the setting, and a failed opening leaves nothing on.
#include <gtest/gtest.h>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

constexpr const char* kStatusPage = "http://wrenfold.invalid/index.html";

// The user presses F12 (or picks the context menu's entry) on the page
// shown: whether the tools' window opened.
bool user_opens_devtools(ShellRun& run) {
  std::uint64_t since = run.act({{"cmd", "user_devtools"}});
  Json tried = run.wait_for({{"kind", "devtools"}, {"by", "user"}}, since);
  EXPECT_FALSE(tried.is_null()) << "the double did not record the user's F12";
  return !tried.is_null() && tried["opened"].get<bool>();
}

// The page loads again (a top-level navigation of its own): the new
// document's settings as the double recorded them.
Json load_page_again(ShellRun& run) {
  std::uint64_t since = run.act({{"cmd", "navigate"}, {"uri", run.reader_url()}, {"user_initiated", true}});
  Json document = run.wait_for({{"kind", "document"}, {"uri", run.reader_url()}}, since);
  EXPECT_FALSE(document.is_null()) << "the reader page did not load again";
  return document.is_null() ? Json::object() : document["settings"];
}

Json is_open(ShellRun& run) {
  Json answer = run.invoke(kStatusPage, "webview_is_devtools_open");
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  return answer.value("value", Json());
}

// The command's answer is what the engine shows now: its tools' window open
// or not (the double's current web view).
void expect_true_answer(ShellRun& run, const char* moment) {
  SCOPED_TRACE(moment);
  Json views = run.report()["web_views"];
  ASSERT_TRUE(views.is_array() && !views.empty());
  EXPECT_EQ(is_open(run), views.back()["devtools_open"]) << views.back().dump();
}

std::string error_of(const Json& reply) { return reply.value("ok", true) ? "" : reply.value("error", ""); }

TEST(DeveloperTools, OffUntilTheCommandOpensThem) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  for (const Json& document : of_kind(run.entries(), "document")) {
    EXPECT_FALSE(document["settings"]["AreDevToolsEnabled"].get<bool>()) << document["uri"];
  }
  // F12 or the context menu on the reader page.
  std::uint64_t since = run.act({{"cmd", "user_devtools"}});
  Json tried = run.wait_for({{"kind", "devtools"}, {"by", "user"}}, since);
  ASSERT_FALSE(tried.is_null());
  EXPECT_FALSE(tried["opened"].get<bool>());

  Json open_now = run.invoke(kStatusPage, "webview_is_devtools_open");
  ASSERT_FALSE(open_now.is_null());
  EXPECT_EQ(open_now["value"], false) << open_now.dump();

  since = run.next_seq();
  Json opened = run.invoke(kStatusPage, "webview_open_devtools");
  ASSERT_FALSE(opened.is_null());
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  Json shown = run.wait_for({{"kind", "devtools"}, {"by", "program"}}, since);
  ASSERT_FALSE(shown.is_null());
  EXPECT_TRUE(shown["opened"].get<bool>());
  EXPECT_TRUE(shown["setting"].get<bool>()) << "opened while the setting was off";
  open_now = run.invoke(kStatusPage, "webview_is_devtools_open");
  ASSERT_FALSE(open_now.is_null());
  EXPECT_EQ(open_now["value"], true) << open_now.dump();
  expect_no_violations(run.entries());
}

// When a change of AreDevToolsEnabled reaches the page: the engine applies
// a settings change from the next top-level navigation on (the interface's
// description); whether a runtime applies this one at once is not
// documented (the double's variant). The commands' answers hold under both.
struct Reading {
  const char* name;
  Json at_once;          // the double's variant "settings_at_once"
  bool f12_after_open;   // on the page shown when the command opened them
  bool f12_after_close;  // on the page shown when the command turned them off
};

TEST(DeveloperTools, TheCommandsAnswerWhatHoldsUnderEitherTimingOfTheSetting) {
  const Reading readings[] = {
      {"the setting applies from the next page load (documented)", Json::array(), false, true},
      {"the setting applies at once (variant)", Json::array({"AreDevToolsEnabled"}), true, false},
  };
  for (const Reading& reading : readings) {
    SCOPED_TRACE(reading.name);
    Json variants = {{"settings_at_once", reading.at_once},
                     {"fail_calls", {{"ICoreWebView2::OpenDevToolsWindow", static_cast<std::int64_t>(E_FAIL)}}}};
    ShellRun run(RunOptions{.variants = variants});
    ASSERT_FALSE(run.reader_url().empty());

    // The engine cannot open the tools' window: the command says so and
    // leaves nothing on, on this page or the next.
    Json failed = run.invoke(kStatusPage, "webview_open_devtools");
    EXPECT_NE(error_of(failed).find("the web view cannot open its developer tools"), std::string::npos)
        << failed.dump();
    EXPECT_EQ(is_open(run), false);
    EXPECT_FALSE(user_opens_devtools(run));
    expect_true_answer(run, "F12 after a failed opening");
    EXPECT_EQ(load_page_again(run).value("AreDevToolsEnabled", true), false) << "left on after a failed opening";
    EXPECT_FALSE(user_opens_devtools(run)) << "F12 opens the tools after a failed opening";
    expect_true_answer(run, "F12 on the next page after a failed opening");

    // Opened: their window is open at once; F12 follows the setting's timing.
    run.set_variants({{"fail_calls", nullptr}});
    std::uint64_t since = run.next_seq();
    Json opened = run.invoke(kStatusPage, "webview_open_devtools");
    EXPECT_EQ(opened.value("ok", false), true) << opened.dump();
    EXPECT_FALSE(run.wait_for({{"kind", "devtools"}, {"by", "program"}, {"opened", true}}, since).is_null());
    EXPECT_EQ(is_open(run), true);
    EXPECT_EQ(user_opens_devtools(run), reading.f12_after_open);
    expect_true_answer(run, "F12 on the page shown when they opened");
    EXPECT_EQ(load_page_again(run).value("AreDevToolsEnabled", false), true);
    expect_true_answer(run, "the next page after they opened");
    EXPECT_TRUE(user_opens_devtools(run));

    // Turned off: their window stays (WebView2 cannot close it) and the
    // answer says so; the page shown may keep F12 until the next load.
    Json closed = run.invoke(kStatusPage, "webview_close_devtools");
    std::string why = error_of(closed);
    EXPECT_NE(why.find("cannot close the developer tools' window"), std::string::npos) << closed.dump();
    EXPECT_NE(why.find("from the next page load on"), std::string::npos) << closed.dump();
    EXPECT_EQ(is_open(run), true) << "their window was never closed";
    EXPECT_EQ(user_opens_devtools(run), reading.f12_after_close);
    expect_true_answer(run, "F12 on the page shown when they were turned off");
    EXPECT_EQ(load_page_again(run).value("AreDevToolsEnabled", true), false);
    EXPECT_FALSE(user_opens_devtools(run));
    expect_true_answer(run, "F12 on the next page after they were turned off");
    expect_no_violations(run.entries());
  }
}

}  // namespace
}  // namespace wrenfold::test::webview2
