// The developer tools under the engine double: off on every page (the
// user's shortcut opens nothing) until the status page's command opens
// them; the commands answer what the window does.
#include <gtest/gtest.h>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

constexpr const char* kStatusPage = "http://wrenfold.invalid/index.html";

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

}  // namespace
}  // namespace wrenfold::test::webview2
