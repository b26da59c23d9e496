// The shell's start under the engine double, one run for the suite under
// each spelling of URIs the engine may report (normalised, or canonical):
// the window stays hidden until the reader page is navigated to, the
// status page is answered from memory (200) and everything else of the
// asset origin is not (404), the bridge script is in place before the
// first page, the developer tools are off, and the engine saw no call
// from another thread, no reentrancy and no extra Release.
#include <gtest/gtest.h>

#include <memory>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

// Under each spelling of URIs the engine may use.
template <typename Form>
class Startup : public SharedShellSuite<Startup<Form>> {
 public:
  static RunOptions run_options() { return {.variants = Form::variants()}; }
};
TYPED_TEST_SUITE(Startup, UriForms, UriFormName);

TYPED_TEST(Startup, TheWindowIsHiddenUntilTheReaderPageIsNavigatedTo) {
  ASSERT_FALSE(this->run_->reader_url().empty());
  Json all = this->run_->entries();
  bool reader_asked = false;
  for (const Json& entry : all) {
    if (entry["kind"] != "call" || entry["method"] != "ICoreWebView2::Navigate") continue;
    // Hidden at every navigation up to and including the reader's.
    EXPECT_FALSE(entry["parent_visible"].get<bool>()) << entry.dump();
    if (entry["uri"].get<std::string>().starts_with("http://127.0.0.1:")) {
      reader_asked = true;
      break;
    }
  }
  EXPECT_TRUE(reader_asked);
  // Every document before the reader's was shown in a hidden window.
  for (const Json& document : of_kind(all, "document")) {
    if (document["uri"] == this->run_->reader_url()) break;
    EXPECT_FALSE(document["parent_visible"].get<bool>()) << document.dump();
  }
  // And it is shown with the reader page.
  EXPECT_TRUE(wait_until([this] { return this->run_->window_visible(); }));
  EXPECT_TRUE(this->run_->reader_url().find("token=") != std::string::npos);
}

TYPED_TEST(Startup, TheStatusPageIsTheFirstDocumentServedFromMemory) {
  Json all = this->run_->entries();
  auto documents = of_kind(all, "document");
  ASSERT_FALSE(documents.empty());
  EXPECT_EQ(documents.front()["uri"], "http://wrenfold.invalid/index.html");
  EXPECT_EQ(documents.front()["status"], 200);
  for (const Json& resource : of_kind(all, "resource")) {
    if (resource["uri"] != "http://wrenfold.invalid/index.html") continue;
    EXPECT_EQ(resource["served_by"], "program");
    EXPECT_EQ(resource["response"]["status"], 200);
    EXPECT_NE(resource["response"]["headers"].get<std::string>().find("text/html"), std::string::npos);
    EXPECT_NE(resource["response"]["body"].get<std::string>().find("<html"), std::string::npos);
  }
}

TYPED_TEST(Startup, TheAssetOriginAnswersTheStatusPageAndNothingElse) {
  struct Case {
    const char* uri;
    int status;
  };
  const Case cases[] = {
      {"http://wrenfold.invalid/", 200},
      {"http://wrenfold.invalid/index.html", 200},
      {"http://wrenfold.invalid/index.html?desktop_state=loading", 200},
      {"http://wrenfold.invalid/other.js", 404},
      {"http://wrenfold.invalid/logs/core.log", 404},
      {"http://wrenfold.invalid/index.html/x", 404},
      // Spelled otherwise by the page: the same resources.
      {"http://WRENFOLD.invalid:80/index.html", 200},
      {"http://wrenfold.invalid/index.html?desktop_state=error&message=%7e%2f%e9%98%85", 200},
      {"http://wrenfold.invalid:80/other.js", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::uint64_t since = this->run_->act({{"cmd", "resource"}, {"uri", c.uri}, {"context", "fetch"}});
    Json served = this->run_->wait_for({{"kind", "resource"}, {"asked", c.uri}}, since);
    ASSERT_FALSE(served.is_null());
    EXPECT_EQ(served["served_by"], "program");
    EXPECT_EQ(served["response"]["status"], c.status);
  }
}

TYPED_TEST(Startup, TheBridgeScriptIsInPlaceBeforeTheFirstPage) {
  for (const Json& document : of_kind(this->run_->entries(), "document")) {
    EXPECT_GE(document["scripts"].get<int>(), 1) << document.dump();
  }
}

TYPED_TEST(Startup, TheDeveloperToolsAreOffOnEveryPage) {
  for (const Json& document : of_kind(this->run_->entries(), "document")) {
    EXPECT_FALSE(document["settings"]["AreDevToolsEnabled"].get<bool>()) << document["uri"];
  }
}

TYPED_TEST(Startup, TheEngineSawNoContractViolation) {
  Json report = this->run_->report();
  ASSERT_TRUE(report.value("ok", false));
  expect_no_violations(this->run_->entries());
  // The double keeps an over-released object at 0 references: it counts
  // the Releases past the last one instead.
  for (const Json& object : report["objects"]) EXPECT_EQ(object["over_released"], 0) << object.dump();
}

}  // namespace
}  // namespace wrenfold::test::webview2
