// The shell's loader of the updater's module: a real request over HTTPS and
// a real unpacking through the module of this build, loaded only by the
// first of them; and a missing, foreign or other-build module refused with
// an error text that the update shows, on every call.
#include "app/updater_module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "build_settings.h"
#include "support/temp_folder.h"
#include "support/test_https_server.h"
#include "support/test_pki.h"
#include "support/zip_builder.h"

namespace wrenfold::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Whether this process has a file whose name holds `name` mapped.
bool mapped(const std::string& name) {
  // Scans the process's memory map for a path fragment. Because a library is matched by name, the
  // check turns true as soon as the module or one of its dependencies is mapped.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Calls the module's HTTP GET entry through http_get(). Other arguments are passed empty and zero,
// and the CA is trusted only when ca_pem is given.
Outcome<http::HttpResponse> get(UpdaterModuleLoader& loader, const std::string& url, const std::string& ca_pem = "") {
  http::HttpOptions options;
  options.extra_ca_pem = ca_pem;
  return loader.http_get()(url, options, {}, {}, {}, 0);
}

// Builds a zip with one entry, writes it to folder/package.zip and asks the module to extract it
// into folder/unpacked. The archive is always written, even when extraction then fails.
std::expected<void, Error> unpack(UpdaterModuleLoader& loader, const fs::path& folder) {
  const fs::path archive = folder / "package.zip";
  const auto bytes = testing::make_zip({{.name = "setup.exe", .data = "MZ installer"}});
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement, before
  // fopen opens the same file on the next line.
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  // The extractor receives an open FILE* rather than a path, together with the destination folder.
  return loader.zip_extract()(std::fopen(archive.c_str(), "rb"), folder / "unpacked", {}, {});
}

TEST(UpdaterModuleLoaderTest, TheFirstCallLoadsTheModuleOfThisBuildAndBothOperationsGoThroughIt) {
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

  // A precondition: libcurl must come only from the module, or the mapped check after the first
  // call proves nothing.
  ASSERT_FALSE(mapped("/libcurl")) << "the test program itself maps libcurl";
  UpdaterModuleLoader loader(fs::absolute(UPDATER_MODULE_PATH), build::kBuildIdentity);
  EXPECT_FALSE(mapped("/libwrenfold-updater.so")) << "loaded before any call";
  // The first call of either operation is the one that loads the module. Here it is the GET, made
  // with the test CA trusted.
  auto first = get(loader, server.url("/hello"), pki->ca().cert_pem);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "hello world");
  EXPECT_TRUE(mapped("/libwrenfold-updater.so"));
  EXPECT_TRUE(mapped("/libcurl"));

  // The module's own errors come through as they are.
  auto untrusted = get(loader, server.url("/hello"));
  // Without the CA the TLS check fails. The module's error is passed on as it is, not replaced by
  // the unavailability prefix.
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::failed);
  EXPECT_THAT(untrusted.error().text, Not(StartsWith("the updater module is not available")));

  // Unpacking goes through the module already loaded by the GET above.
  testing::TempFolder folder;
  auto unpacked = unpack(loader, folder.path());
  ASSERT_TRUE(unpacked) << unpacked.error().text;
  // The single entry arrives with its bytes unchanged under folder/unpacked.
  EXPECT_EQ(testing::read_file(folder / "unpacked/setup.exe"), "MZ installer");
}

TEST(UpdaterModuleLoaderTest, AModuleThatCannotBeUsedFailsEveryCallWithWhy) {
  testing::TempFolder folder;
  const fs::path missing = folder / "libwrenfold-updater.so";
  const std::string ours = build::kBuildIdentity;
  struct Case {
    std::string name;
    fs::path module;
    std::string says;
  };
  // One row per way a module can be unusable, each with a fragment of the expected reason. A
  // relative path is refused before any load is tried.
  const Case cases[] = {
      {"missing", missing, missing.string() + ": cannot open shared object file"},
      {"relative path", "libwrenfold-updater.so", "refused to load libwrenfold-updater.so: not an absolute path"},
      {"no module of the program", fs::absolute(FOREIGN_MODULE_PATH),
       fs::absolute(FOREIGN_MODULE_PATH).string() + " is not this program's updater module ("},
      {"another build", fs::absolute(OTHER_BUILD_MODULE_PATH),
       fs::absolute(OTHER_BUILD_MODULE_PATH).string() +
           " belongs to another build of the program (\"wrenfold-reader 0.0.1 another build\"; this one is \"" +
           ours + "\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new loader per case keeps each case's failed load to itself.
    UpdaterModuleLoader loader(c.module, ours);
    // Two rounds show that the failure recurs on every call with the same reason.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto response = get(loader, "https://127.0.0.1:9/");
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, ErrorKind::failed);
      // rfind(prefix, 0) == 0 is a starts-with test. The full text is printed when it fails.
      EXPECT_EQ(response.error().text.rfind("the updater module is not available: ", 0), 0u) << response.error().text;
      EXPECT_THAT(response.error().text, HasSubstr(c.says));
      // Both operations share one load outcome, so the unpack fails with exactly the GET's text.
      // The archive file itself is still written by unpack.
      auto unpacked = unpack(loader, folder.path());
      ASSERT_FALSE(unpacked);
      EXPECT_EQ(unpacked.error().text, response.error().text);
      // A refused extraction leaves no destination folder behind, in either round.
      EXPECT_FALSE(fs::exists(folder / "unpacked"));
    }
  }
}

}  // namespace
}  // namespace wrenfold::app
