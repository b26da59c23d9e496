/*
 * Tests the URL that carries a desktop state and a message to the status page, and
 * show_desktop_state, which sends the main window there and then shows and focuses it. The
 * encoding is form style: a space becomes '+', and UTF-8 bytes and reserved marks are
 * percent-escaped. The form decoder must therefore give back the exact message.
 */
#include "services/desktop_state.h"

#include <gtest/gtest.h>

#include "lib/url/url.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"

namespace wrenfold::services {
namespace {

TEST(DesktopStateUrl, FormEncodesStateAndMessage) {
  EXPECT_EQ(desktop_state_url("wrenfold://localhost/", "error", "a b&c=d+e/中"),
            "wrenfold://localhost/?desktop_state=error&message=a+b%26c%3Dd%2Be%2F%E4%B8%AD");
  EXPECT_EQ(desktop_state_url("wrenfold://localhost/", "loading", ""),
            "wrenfold://localhost/?desktop_state=loading&message=");
  EXPECT_EQ(desktop_state_url("wrenfold://localhost/", "error", "*-._~!"),
            "wrenfold://localhost/?desktop_state=error&message=*-._%7E%21");
}

TEST(DesktopStateUrl, RoundTripsThroughTheFormDecoder) {
  // This message mixes non-ASCII text, brackets, '&', '=' and '+'. Any of them would break the
  // pair split or decode differently if it were not escaped.
  const std::string message = "核心服务启动失败：spawn core [/a b/c]: No such file (os error 2) & more=1+1";
  auto parsed = url::parse(desktop_state_url("wrenfold://localhost/", "error", message));
  ASSERT_TRUE(parsed);
  auto pairs = url::form_urldecode(parsed->query.value_or(""));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"desktop_state", "error"}));
  EXPECT_EQ(pairs[1].second, message);
}

TEST(ShowDesktopState, NavigatesThenShowsAndFocusesEvenWhenNavigationFails) {
  testing::TempFolder home;
  ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
  ASSERT_TRUE(open_core_log());
  testing::FakeShell shell;
  ShellAccess app;
  app.open(shell);

  show_desktop_state(app, kStateError, "x");
  EXPECT_EQ(shell.window.requests(),
            (std::vector<std::string>{"navigate wrenfold://localhost/?desktop_state=error&message=x", "show", "focus"}));

  // A failed navigation does not stop the show and focus steps. The failure text and the URL are
  // written to the core log.
  shell.window.fail_navigation("refused");
  show_desktop_state(app, kStateLoading, "");
  auto requests = shell.window.requests();
  EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()), (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(testing::log_messages(core_log_path()).back(),
            "desktop state navigation FAILED: refused wrenfold://localhost/?desktop_state=loading&message=");

  // With no main window, and again after the access is closed, nothing reaches the window, so the
  // request count stays the same.
  shell.has_window = false;
  show_desktop_state(app, kStateError, "nobody");  // no window: nothing at all
  EXPECT_EQ(shell.window.requests().size(), requests.size());

  shell.has_window = true;
  app.close();
  show_desktop_state(app, kStateError, "gone");  // the shell is gone: nothing at all
  EXPECT_EQ(shell.window.requests().size(), requests.size());
}

}  // namespace
}  // namespace wrenfold::services
