// Where the window may go, under the engine double, with one shell for
// the table: navigations a page makes to the built-in origin are
// cancelled; other http(s) pages and mailto: are cancelled and handed to
// the desktop through ShellExecuteW (under Wine: winebrowser, then the
// xdg-open / xdg-email stand-ins that record them); other schemes are
// refused; frames load as usual except on the built-in origin; a new window
// on the reader origin loads in the main window, other web pages and
// mailto: go to the desktop, the rest is refused, and no runtime popup ever
// opens.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

// One shell for the suite under each spelling of URIs the engine may
// report (normalised, or canonical with its percent-encoding).
template <typename Form>
class NavigationPolicy : public SharedShellSuite<NavigationPolicy<Form>> {
 public:
  static RunOptions run_options() { return {.variants = Form::variants()}; }
};
TYPED_TEST_SUITE(NavigationPolicy, UriForms, UriFormName);

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// "{reader}" in a URL stands for the reader's origin.
std::string expand(const ShellRun& run, std::string text) {
  const std::string mark = "{reader}";
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), run.reader_origin());
  return text;
}

struct PageNavigation {
  const char* uri;
  const char* frame;        // "main" or "iframe"
  const char* redirect_to;  // nullptr: none
  const char* outcome;      // "cancelled" or "committed"
  const char* handed_to;    // "xdg-open URL" / "xdg-email URL", or nullptr
};

TYPED_TEST(NavigationPolicy, PageNavigationsFollowTheWindowsRules) {
  ShellRun& run = *this->run_;
  const PageNavigation cases[] = {
      {"http://wrenfold.invalid/?desktop_state=error&message=gone", "main", nullptr, "cancelled", nullptr},
      {"http://wrenfold.invalid/index.html", "main", nullptr, "cancelled", nullptr},
      {"http://WRENFOLD.invalid:80/", "main", nullptr, "cancelled", nullptr},
      {"http://wrenfold.invalid/%69ndex.html?message=%7e", "main", nullptr, "cancelled", nullptr},
      {"https://www.example.com/page?q=1", "main", nullptr, "cancelled", "xdg-open https://www.example.com/page?q=1"},
      {"http://example.org/", "main", nullptr, "cancelled", "xdg-open http://example.org/"},
      {"file:///C:/windows/win.ini", "main", nullptr, "cancelled", nullptr},
      {"data:text/html,<p>hi</p>", "main", nullptr, "cancelled", nullptr},
      {"wrenfold-reader:open", "main", nullptr, "cancelled", nullptr},
      // A redirect is the server's doing: judged like a page's navigation.
      {"{reader}/go", "main", "http://wrenfold.invalid/index.html", "cancelled", nullptr},
      {"{reader}/out", "main", "https://www.example.com/landing", "cancelled", "xdg-open https://www.example.com/landing"},
      {"http://wrenfold.invalid/", "iframe", nullptr, "cancelled", nullptr},
      {"https://video.example.net/embed/1", "iframe", nullptr, "committed", nullptr},
      // Last: the reader's own origin stays in the window.
      {"{reader}/chapter/2", "main", nullptr, "committed", nullptr},
  };
  std::vector<std::string> expected_handoffs;
  for (const PageNavigation& c : cases) {
    std::string uri = expand(run, c.uri);
    SCOPED_TRACE(std::string(c.frame) + " to " + uri);
    Json command = {{"cmd", "navigate"}, {"uri", uri}, {"frame", c.frame}, {"user_initiated", true}};
    if (c.redirect_to) command["redirect_to"] = expand(run, c.redirect_to);
    std::uint64_t since = run.act(command);
    Json navigation = run.wait_for({{"kind", "navigation"}, {"uri", uri}}, since);
    ASSERT_FALSE(navigation.is_null());
    EXPECT_EQ(navigation["outcome"], c.outcome) << navigation.dump();
    if (c.handed_to) expected_handoffs.push_back(expand(run, c.handed_to));
  }
  // Each hand-off is a process of its own: they may end in any order.
  EXPECT_EQ(sorted(run.wait_for_handoffs(expected_handoffs.size())), sorted(expected_handoffs));
}

TYPED_TEST(NavigationPolicy, AMailtoLinkGoesToTheMailProgram) {
  ShellRun& run = *this->run_;
  std::size_t before = run.handoffs().size();
  const std::string uri = "mailto:reader@example.com?subject=Hi";
  std::uint64_t since = run.act({{"cmd", "navigate"}, {"uri", uri}, {"user_initiated", true}});
  Json navigation = run.wait_for({{"kind", "navigation"}, {"uri", uri}}, since);
  ASSERT_FALSE(navigation.is_null());
  EXPECT_EQ(navigation["outcome"], "cancelled");
  auto handed = run.wait_for_handoffs(before + 1);
  ASSERT_EQ(handed.size(), before + 1);
  EXPECT_EQ(handed.back(), "xdg-email " + uri);
}

struct NewWindow {
  const char* uri;
  const char* handed_to;       // nullptr: not handed out
  bool loads_in_main_window;
};

TYPED_TEST(NavigationPolicy, NewWindowsNeverOpenAPopup) {
  ShellRun& run = *this->run_;
  std::size_t before = run.handoffs().size();
  const NewWindow cases[] = {
      {"{reader}/?chapter=3", nullptr, true},
      {"https://www.example.com/new", "xdg-open https://www.example.com/new", false},
      {"mailto:reader@example.com", "xdg-email mailto:reader@example.com", false},
      {"http://wrenfold.invalid/index.html", nullptr, false},
      {"file:///C:/windows/win.ini", nullptr, false},
      {"javascript:alert(1)", nullptr, false},
  };
  std::vector<std::string> expected_handoffs;
  for (const NewWindow& c : cases) {
    std::string uri = expand(run, c.uri);
    SCOPED_TRACE("new window " + uri);
    std::uint64_t since = run.act({{"cmd", "new_window"}, {"uri", uri}, {"user_initiated", true}});
    Json opened = run.wait_for({{"kind", "new_window"}, {"uri", uri}}, since);
    ASSERT_FALSE(opened.is_null());
    EXPECT_EQ(opened["outcome"], "handled") << opened.dump();
    if (c.loads_in_main_window) {
      Json navigation = run.wait_for({{"kind", "navigation"}, {"uri", uri}}, since);
      ASSERT_FALSE(navigation.is_null());
      EXPECT_EQ(navigation["outcome"], "committed");
    }
    if (c.handed_to) expected_handoffs.push_back(expand(run, c.handed_to));
  }
  // Exactly these, and nothing for the rest.
  auto handed = run.wait_for_handoffs(before + expected_handoffs.size());
  ASSERT_GE(handed.size(), before);
  EXPECT_EQ(sorted({handed.begin() + static_cast<std::ptrdiff_t>(before), handed.end()}), sorted(expected_handoffs));
  expect_no_violations(run.entries());
}

// The shell notes each load it asks for, to tell it from a page's. A load
// the engine drops for a page's navigation that came first must not let
// the page reach the same URL later. Whether the engine raises the dropped
// load's NavigationStarting (then cancels it) or nothing at all is not
// documented: both readings run.
TEST(NavigationPolicyRaces, ADroppedShellLoadLetsNoPageLaterToItsUrl) {
  for (const char* reading : {"never_starts", "cancelled"}) {
    SCOPED_TRACE(reading);
    ShellRun run(RunOptions{.variants = {{"superseded_navigation", reading}}});
    ASSERT_FALSE(run.reader_url().empty());
    // The shell's next load waits; the core ends, so the shell asks for
    // its status page.
    run.set_variants({{"hold_navigate", true}});
    std::uint64_t since = run.next_seq();
    end_core(run);
    if (::testing::Test::HasFatalFailure()) return;
    Json asked = run.wait_for({{"kind", "call"},
                               {"method", "ICoreWebView2::Navigate"},
                               {"uri", {{"$prefix", "http://wrenfold.invalid/?desktop_state=error"}}}},
                              since);
    ASSERT_FALSE(asked.is_null()) << run.core_log();
    const std::string status = asked["uri"].get<std::string>();

    // A page's navigation starts first and replaces the shell's load.
    const std::string chapter = run.reader_origin() + "/chapter/9";
    std::uint64_t raced = run.act({{"cmd", "navigate"}, {"uri", chapter}, {"user_initiated", true}});
    Json replaced = run.wait_for({{"kind", "navigation"}, {"uri", status}, {"outcome", "superseded"}}, raced);
    ASSERT_FALSE(replaced.is_null());
    Json went = run.wait_for({{"kind", "navigation"}, {"uri", chapter}}, raced);
    ASSERT_FALSE(went.is_null());
    EXPECT_EQ(went["outcome"], "committed");

    // Later the page asks for the very URL the shell once meant to load.
    std::uint64_t later = run.act({{"cmd", "navigate"}, {"uri", status}, {"user_initiated", false}});
    Json page = run.wait_for({{"kind", "navigation"}, {"uri", status}, {"by", "page"}}, later);
    ASSERT_FALSE(page.is_null());
    EXPECT_EQ(page["outcome"], "cancelled") << "a page reached the status page on the shell's dropped load";
    expect_no_violations(run.entries());
  }
}

// A same-document navigation of the page (a fragment, history.pushState:
// no NavigationStarting) while a load of the shell waits to start replaces
// nothing: the load is still the shell's when it starts.
TEST(NavigationPolicyRaces, ASameDocumentNavigationLeavesAWaitingShellLoadItsOwn) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  run.set_variants({{"hold_navigate", true}});
  std::uint64_t since = run.next_seq();
  end_core(run);
  if (::testing::Test::HasFatalFailure()) return;
  Json asked = run.wait_for({{"kind", "call"},
                             {"method", "ICoreWebView2::Navigate"},
                             {"uri", {{"$prefix", "http://wrenfold.invalid/?desktop_state=error"}}}},
                            since);
  ASSERT_FALSE(asked.is_null()) << run.core_log();
  const std::string status = asked["uri"].get<std::string>();

  const std::string moved = run.reader_url() + "#chapter-4";
  std::uint64_t at = run.act({{"cmd", "same_document"}, {"uri", moved}});
  ASSERT_FALSE(run.wait_for({{"kind", "same_document"}, {"uri", moved}}, at).is_null());
  run.set_variants({{"hold_navigate", false}});
  std::uint64_t released = run.act({{"cmd", "release_navigations"}});
  Json went = run.wait_for({{"kind", "navigation"}, {"uri", status}}, released);
  ASSERT_FALSE(went.is_null());
  EXPECT_EQ(went["by"], "program");
  EXPECT_EQ(went["outcome"], "committed") << "the shell's own status page was taken for a page's navigation";
  expect_no_violations(run.entries());
}

}  // namespace
}  // namespace wrenfold::test::webview2
