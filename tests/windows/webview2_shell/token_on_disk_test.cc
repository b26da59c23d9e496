// The launch token never reaches a file: the web view is InPrivate (its
// browsing data, the reader's URL with the token among it, stays in
// memory), for the first web view and for the one made after a browser
// process ended, and after a whole run nothing below the data folder holds
// the token.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

namespace fs = std::filesystem;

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

std::string token_of(const std::string& reader_url) {
  auto at = reader_url.find("token=");
  if (at == std::string::npos) return {};
  return reader_url.substr(at + 6, 64);
}

// The files below `folder` whose bytes hold `secret`.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& secret) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (error || !it->is_regular_file()) continue;
    std::ifstream file(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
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
  fs::path data = run.folder() / "data";
  ASSERT_TRUE(fs::exists(data / "WrenfoldReaderDesktopSpike" / "webview"));
  EXPECT_EQ(files_holding(data, token), std::vector<std::string>{});
}

}  // namespace
}  // namespace wrenfold::test::webview2
