// The launch token never reaches a file: the web view is InPrivate (its
// browsing data, the reader's URL with the token among it, stays in
// memory), for the first web view and for the one made after a browser
// process ended, and after a whole run nothing below the data folder holds
// the token.
#include <gtest/gtest.h>

#include <windows.h>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

std::vector<Json> controllers_made(const Json& entries) {
  std::vector<Json> out;
  for (const Json& entry : entries) {
    if (entry["kind"] == "call" &&
        (entry["method"] == "ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions" ||
         entry["method"] == "ICoreWebView2Environment::CreateCoreWebView2Controller")) {
      out.push_back(entry);
    }
  }
  return out;
}

TEST(LaunchTokenOnDisk, EveryWebViewIsInPrivateAndNoFileBelowTheDataFolderHoldsTheToken) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  std::string token = token_of(run.reader_url());
  ASSERT_EQ(token.size(), 64u) << run.reader_url();

  // A second web view, after the browser process ended.
  std::uint64_t since = run.act({{"cmd", "process_failed"}, {"failure", "browser"}});
  ASSERT_FALSE(run.wait_for({{"kind", "document"}, {"uri", run.reader_url()}}, since).is_null());

  auto made = controllers_made(run.entries());
  ASSERT_EQ(made.size(), 2u);
  for (const Json& call : made) {
    EXPECT_EQ(call["method"], "ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions");
    EXPECT_EQ(call["options"]["IsInPrivateModeEnabled"], true) << call.dump();
  }
  // The web view's data folder is the one below the shell's data folder.
  for (const Json& environment : run.entries()) {
    if (environment["kind"] != "environment") continue;
    std::string folder = environment["user_data_folder"].get<std::string>();
    EXPECT_TRUE(folder.ends_with("\\WrenfoldReaderDesktopSpike\\webview")) << folder;
  }

  run.close_window();
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  std::filesystem::path data = run.folder() / "data";
  ASSERT_TRUE(std::filesystem::exists(data / "WrenfoldReaderDesktopSpike" / "webview"));
  EXPECT_EQ(files_holding(data, token), std::vector<std::string>{});
}

}  // namespace
}  // namespace wrenfold::test::webview2
