// The navigation decisions as the WebView2 handlers take them (the same
// portable policy as Linux), and how the shell's own loads are told apart
// from the page's: by URL, in order, used up once seen.
#include <gtest/gtest.h>

#include "webview/webview2/navigation_guard.h"
#include "webview/webview2/ui_wake.h"

namespace wrenfold::webview::webview2 {
namespace {

constexpr const char* kAssets = "http://wrenfold.invalid/";

struct Guard {
  std::shared_ptr<UiThread> ui;
  std::shared_ptr<NavigationGuard> guard;
  Guard() {
    auto made = ui_thread_for_current_thread();
    EXPECT_TRUE(made.has_value());
    ui = *made;
    guard = std::make_shared<NavigationGuard>(ui, kAssets, nullptr);
  }
};

TEST(ShellLoads, AnExpectedLoadIsTakenOnceAndTakesTheOlderOnesWithIt) {
  ShellLoads loads;
  loads.expect("http://wrenfold.invalid/index.html");
  loads.expect("http://127.0.0.1:5000/?token=abc");
  EXPECT_FALSE(loads.take("http://wrenfold.invalid/other"));
  EXPECT_TRUE(loads.take("http://127.0.0.1:5000/?token=abc"));
  // The older status-page load was replaced before it started.
  EXPECT_FALSE(loads.take("http://wrenfold.invalid/index.html"));
  EXPECT_TRUE(loads.empty());
}

TEST(ShellLoads, MatchesTheEngineSpellingOfTheSameUrl) {
  ShellLoads loads;
  loads.expect("HTTP://Wrenfold.Invalid/index.html?desktop_state=error&message=a b");
  EXPECT_TRUE(loads.take("http://wrenfold.invalid/index.html?desktop_state=error&message=a%20b"));
}

// An engine that canonicalises percent-encoding reports the shell's load
// in another spelling of the same URL (a status message with "~", as in a
// Windows short path, is "%7E" in the shell's form encoding).
TEST(ShellLoads, MatchesTheEngineCanonicalPercentEncoding) {
  struct Case {
    const char* expected;
    const char* engine_uri;
    bool same;
  };
  const Case cases[] = {
      {"http://wrenfold.invalid/?desktop_state=error&message=C%3A%5CUSERS%5CRUNNER%7E1",
       "http://wrenfold.invalid/?desktop_state=error&message=C%3A%5CUSERS%5CRUNNER~1", true},
      {"http://wrenfold.invalid/?message=%e9%98%85", "http://wrenfold.invalid/?message=%E9%98%85", true},
      {"http://wrenfold.invalid/%69ndex.html", "http://wrenfold.invalid/index.html", true},
      {"http://127.0.0.1:5000/?token=%2D%5f", "http://127.0.0.1:5000/?token=-_", true},
      // Reserved characters keep their meaning encoded: not the same URL.
      {"http://wrenfold.invalid/?message=a%26b", "http://wrenfold.invalid/?message=a&b", false},
      {"http://wrenfold.invalid/a%2Fb", "http://wrenfold.invalid/a/b", false},
      {"http://wrenfold.invalid/?message=%7E", "http://wrenfold.invalid/?message=%7F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_uri);
    ShellLoads loads;
    loads.expect(c.expected);
    EXPECT_EQ(loads.take(c.engine_uri), c.same);
  }
}

TEST(ShellLoads, AForgottenLoadIsNoLongerTheShells) {
  ShellLoads loads;
  loads.expect("http://wrenfold.invalid/");
  loads.forget("http://wrenfold.invalid/");
  EXPECT_FALSE(loads.take("http://wrenfold.invalid/"));
}

TEST(ShellLoads, LoadsAnotherNavigationReplacedAreDroppedAndLaterOnesKept) {
  ShellLoads loads;
  loads.expect("http://wrenfold.invalid/?desktop_state=error");
  ShellLoads::Mark page_started = loads.mark();
  loads.expect("http://wrenfold.invalid/index.html");
  loads.drop_before(page_started);
  EXPECT_FALSE(loads.take("http://wrenfold.invalid/?desktop_state=error"));
  EXPECT_TRUE(loads.take("http://wrenfold.invalid/index.html"));
}

TEST(NavigationGuardDecisions, OnlyTheShellsOwnLoadReachesTheAssetOrigin) {
  Guard g;
  const std::string status = "http://wrenfold.invalid/index.html?desktop_state=error&message=x";
  EXPECT_EQ(g.guard->judge_top(status, false), NavigationVerdict::refuse);
  g.guard->expect_shell_load(status);
  // A redirect to it is the server's, never the shell's.
  EXPECT_EQ(g.guard->judge_top(status, true), NavigationVerdict::refuse);
  EXPECT_EQ(g.guard->judge_top(status, false), NavigationVerdict::allow);
  // Used up: the same URL again is a page's navigation.
  EXPECT_EQ(g.guard->judge_top(status, false), NavigationVerdict::refuse);
  // In frames the asset origin is refused whoever asks.
  EXPECT_EQ(g.guard->judge_frame("http://wrenfold.invalid/"), NavigationVerdict::refuse);
  EXPECT_EQ(g.guard->judge_new_window("http://wrenfold.invalid/"), NavigationVerdict::refuse);
}

TEST(NavigationGuardDecisions, TheTopDocumentStaysOnTheApplicationsPages) {
  Guard g;
  EXPECT_EQ(g.guard->judge_top("http://127.0.0.1:41234/library", false), NavigationVerdict::allow);
  EXPECT_EQ(g.guard->judge_top("https://example.com/", false), NavigationVerdict::open_in_browser);
  EXPECT_EQ(g.guard->judge_top("http://example.com/", true), NavigationVerdict::open_in_browser);
  EXPECT_EQ(g.guard->judge_top("file:///C:/Windows/win.ini", false), NavigationVerdict::refuse);
  EXPECT_EQ(g.guard->judge_top("data:text/html,hi", false), NavigationVerdict::refuse);
  EXPECT_EQ(g.guard->judge_top("mailto:someone@example.com", false), NavigationVerdict::open_in_browser);
}

TEST(NavigationGuardDecisions, FramesLoadAsUsualAndNewWindowsAreSorted) {
  Guard g;
  EXPECT_EQ(g.guard->judge_frame("https://example.com/embed"), NavigationVerdict::allow);
  EXPECT_EQ(g.guard->judge_new_window("http://127.0.0.1:41234/other"), NavigationVerdict::load_in_window);
  EXPECT_EQ(g.guard->judge_new_window("https://example.com/"), NavigationVerdict::open_in_browser);
  EXPECT_EQ(g.guard->judge_new_window("mailto:someone@example.com"), NavigationVerdict::open_in_browser);
  EXPECT_EQ(g.guard->judge_new_window("file:///C:/"), NavigationVerdict::refuse);
  EXPECT_EQ(g.guard->judge_new_window("javascript:alert(1)"), NavigationVerdict::refuse);
}

}  // namespace
}  // namespace wrenfold::webview::webview2
