// The shell's loader of the HTTP client's module: a real request over HTTPS
// through the module of this build, loaded only by the first request; and
// a missing, foreign or other-build module refused with an error text that
// the update shows, on every request.
#include "app/http_client_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "build_settings.h"
#include "support/temp_folder.h"
#include "support/test_https_server.h"
#include "support/test_pki.h"

namespace wrenfold::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Whether this process has a file whose name holds `name` mapped.
bool mapped(const std::string& name) {
  // Each line of /proc/self/maps ends with the path of the mapped file, so a substring match tells
  // whether any mapping of that file is present.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// An empty ca_pem leaves extra_ca_pem empty, so the test CA is then not trusted. The remaining
// arguments of the loaded function are passed empty and zero.
Outcome<http::HttpResponse> get(HttpClientLoader& loader, const std::string& url, const std::string& ca_pem = "") {
  http::HttpOptions options;
  options.extra_ca_pem = ca_pem;
  return loader.function()(url, options, {}, {}, {}, 0);
}

TEST(HttpClientLoaderTest, TheFirstRequestLoadsTheModuleOfThisBuildAndGoesThroughIt) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
  auto pki = testkit::TestPki::create();
  ASSERT_TRUE(pki) << pki.error();
  auto leaf = pki->issue_server_cert("server", "IP:127.0.0.1");
  ASSERT_TRUE(leaf) << leaf.error();
  testkit::TestHttpsServer server(leaf->cert_file, leaf->key_file);
  server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello world", "text/plain");
  });
  ASSERT_TRUE(server.start());

  // This is a precondition. If the test binary already mapped libcurl, the later check that the
  // module pulled it in would prove nothing.
  ASSERT_FALSE(mapped("/libcurl")) << "the test program itself maps libcurl";
  HttpClientLoader loader(fs::absolute(HTTP_MODULE_PATH), build::kBuildIdentity);
  // Constructing the loader must not load the module; only a request may.
  EXPECT_FALSE(mapped("/libwrenfold-http.so")) << "loaded before any request";
  // With the test CA trusted, the first request loads the module of this build, and the module
  // brings libcurl in with it.
  auto first = get(loader, server.url("/hello"), pki->ca().cert_pem);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "hello world");
  EXPECT_TRUE(mapped("/libwrenfold-http.so"));
  EXPECT_TRUE(mapped("/libcurl"));

  // The module's own errors come through as they are.
  auto untrusted = get(loader, server.url("/hello"));
  // Without the CA, certificate verification fails inside the module. Its error reaches the caller
  // unwrapped, without the prefix that marks an unusable module.
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::failed);
  EXPECT_THAT(untrusted.error().text, Not(StartsWith("the HTTP client is not available")));
}

TEST(HttpClientLoaderTest, AModuleThatCannotBeUsedFailsEveryRequestWithWhy) {
  testing::TempFolder folder;
  const fs::path missing = folder / "libwrenfold-http.so";
  const std::string ours = build::kBuildIdentity;
  struct Case {
    std::string name;
    fs::path module;
    std::string says;
  };
  // Each case pairs a module path with a fragment of the expected reason. A relative path is
  // refused before any load is tried. The other-build case quotes both build identities, the
  // module's first.
  const Case cases[] = {
      {"missing", missing, missing.string() + ": cannot open shared object file"},
      {"relative path", "libwrenfold-http.so", "refused to load libwrenfold-http.so: not an absolute path"},
      {"no module of the program", fs::absolute(FOREIGN_MODULE_PATH),
       fs::absolute(FOREIGN_MODULE_PATH).string() + " is not this program's HTTP client module ("},
      {"another build", fs::absolute(OTHER_BUILD_MODULE_PATH),
       fs::absolute(OTHER_BUILD_MODULE_PATH).string() +
           " belongs to another build of the program (\"wrenfold-reader 0.0.1 another build\"; this one is \"" +
           ours + "\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh loader per case, so no case sees another case's load result.
    HttpClientLoader loader(c.module, ours);
    // Two attempts show that the failure is not a one-off: the second request meets the same
    // reason again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The checked error is about the module, not the server, so the address itself plays no part
      // in what is expected.
      auto response = get(loader, "https://127.0.0.1:9/");
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, ErrorKind::failed);
      // Every unusable-module failure starts with this fixed prefix; the reason follows it.
      EXPECT_THAT(response.error().text, StartsWith("the HTTP client is not available: "));
      EXPECT_THAT(response.error().text, HasSubstr(c.says));
    }
  }
}

}  // namespace
}  // namespace wrenfold::app
