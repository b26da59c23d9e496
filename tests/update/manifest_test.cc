// Reading update manifests, choosing the platform entry, and filling in
// endpoint placeholders: no network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/url/url.h"
#include "update/endpoint_url.h"
#include "lib/json/json_document.h"
#include "update/manifest.h"
#include "update/platform_key.h"

namespace wrenfold::update {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSig = "c2lnbmF0dXJl";

// JSON parse errors get a JSON: prefix, so that they cannot be mistaken for the reader's own error
// texts.
Result<Manifest> read(std::string_view text) {
  auto document = json::parse_json_document(text);
  if (!document) return fail("JSON: " + document.error());
  return read_manifest(*document);
}

TEST(JsonDocumentTest, AManifestOfManyMembersParsesInLinearTime) {
  // 4 MiB of small object members, ignored by the manifest reader. A parser
  // that rescans an object's earlier members at the end of each member takes
  // minutes here; one pass takes a fraction of a second. The bound is
  // generous so that a loaded machine does not fail the test; the speed
  // itself is a benchmark's business.
  std::string text = R"({"version":"0.5.0","url":"https://example.org/a.zip","signature":"c2ln")";
  // Adds members until the text is within 32 bytes of 4 MiB, which leaves room for the closing
  // brace.
  for (int i = 0; text.size() < (4u << 20) - 32; ++i) text += ",\"m" + std::to_string(i) + "\":{\"a\":[1]}";
  text += "}";
  // The promise sits in a shared_ptr, and the detached thread holds its own copy of the text. A
  // parse still running at the deadline can therefore finish later without the test waiting for it
  // or touching freed memory.
  auto parsed = std::make_shared<std::promise<Result<Manifest>>>();
  auto answer = parsed->get_future();
  std::thread([parsed, text] { parsed->set_value(read(text)); }).detach();
  // Only a ready result passes; a timeout fails the test without joining the thread.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "parsing took over 10 s";
  auto manifest = answer.get();
  ASSERT_TRUE(manifest) << manifest.error();
  // The version member among the filler still reads correctly.
  EXPECT_EQ(manifest->version.to_string(), "0.5.0");
}

TEST(ManifestTest, VersionsLoseLeadingLowercaseVsAndMustBeStrict) {
  struct Case {
    const char* version_json;
    std::optional<std::string> read_as;  // nothing: the manifest is refused
  };
  // Any number of leading lowercase v's is dropped, and the rest must be strict semantic
  // versioning; prerelease and build parts are kept. An uppercase V, two parts, a leading zero, a
  // leading blank, an empty string or a lone v is refused.
  const Case cases[] = {
      {R"("0.5.0")", "0.5.0"},
      {R"("v0.5.0")", "0.5.0"},
      {R"("vv0.5.0")", "0.5.0"},
      {R"("v1.2.3-beta.1+build.7")", "1.2.3-beta.1+build.7"},
      {R"("V0.5.0")", std::nullopt},
      {R"("0.5")", std::nullopt},
      {R"("01.5.0")", std::nullopt},
      {R"(" 0.5.0")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("v")", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the version varies; url and signature are set so that nothing else can fail.
    const std::string text =
        std::string(R"({"version":)") + c.version_json + R"(,"url":"https://example.com/p.zip","signature":"s"})";
    auto manifest = read(text);
    if (c.read_as) {
      ASSERT_TRUE(manifest) << text << ": " << manifest.error();
      EXPECT_EQ(manifest->version.to_string(), *c.read_as);
    } else {
      ASSERT_FALSE(manifest) << text;
      // Only the prefix is fixed; what follows it is the version parser's reason.
      EXPECT_THAT(manifest.error(), StartsWith("invalid value for `version`: ")) << text;
    }
  }
}

TEST(ManifestTest, DefectsAndTheirTexts) {
  struct Case {
    const char* text;
    const char* error;  // exact text
  };
  // In the single-platform form, url is checked before signature, and null counts as missing for
  // version and signature. name is a second name for the version, so having both is a duplicate.
  // Duplicates are refused at every depth, even inside members the reader ignores. Nested names in
  // errors are joined with dots, as in platforms.windows-x86_64.url.
  const Case cases[] = {
      // Single-platform form: url first, then signature.
      {R"({"version":"1.0.0"})", kUrlNotSetText},
      {R"({"version":"1.0.0","signature":"s"})", kUrlNotSetText},
      {R"({"version":"1.0.0","url":"https://e.com/p"})", kSignatureNotSetText},
      {R"({"version":"1.0.0","url":"https://e.com/p","signature":null})", kSignatureNotSetText},
      {R"({"version":"1.0.0","url":"https://e.com/p","signature":"s","platforms":null,"notes":null})", nullptr},
      // The version, under either name, once.
      {R"({"url":"https://e.com/p","signature":"s"})", "missing field `version`"},
      {R"({"version":null,"url":"https://e.com/p","signature":"s"})", "missing field `version`"},
      {R"({"version":5,"url":"https://e.com/p","signature":"s"})",
       "invalid type for `version`: expected a string, found number"},
      {R"({"name":"v1.0.0","url":"https://e.com/p","signature":"s"})", nullptr},
      {R"({"name":"1.0.0","version":"1.0.0","url":"https://e.com/p","signature":"s"})", "duplicate field `version`"},
      // Members given twice, at every level.
      {R"({"version":"1.0.0","version":"1.0.0","url":"https://e.com/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://e.com/a","signature":"s"},)"
       R"("windows-x86_64":{"url":"https://e.com/b","signature":"s"}}})",
       "duplicate field `windows-x86_64`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://e.com/a","signature":"s",)"
       R"("signature":"t"}}})",
       "duplicate field `signature`"},
      {R"({"version":"1.0.0","url":"https://e.com/p","signature":"s","x":{"y":1,"y":1}})", "duplicate field `y`"},
      // Types of the optional members.
      {R"({"version":"1.0.0","notes":7,"url":"https://e.com/p","signature":"s"})",
       "invalid type for `notes`: expected a string, found number"},
      {R"({"version":"1.0.0","platforms":[],"url":"https://e.com/p","signature":"s"})",
       "invalid type for `platforms`: expected an object, found array"},
      {R"(["version","1.0.0"])", "invalid type for `update manifest`: expected an object, found array"},
      // Platform entries: both members required, the URL absolute.
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "missing field `url` in `platforms.windows-x86_64`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://e.com/a"}}})",
       "missing field `signature` in `platforms.windows-x86_64`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":"https://e.com/a"}})",
       "invalid type for `platforms.windows-x86_64`: expected an object, found string"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"/relative","signature":"s"}}})",
       "invalid value for `platforms.windows-x86_64.url`: relative URL without a base"},
      // An entry nobody would choose still has to be sound.
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://e.com/a","signature":"s"},)"
       R"("other":{"url":"https://e.com/b"}}})",
       "missing field `signature` in `platforms.other`"},
      // With `platforms`, the top-level url and signature may be missing, but
      // a url that is there must be a URL.
      {R"({"version":"1.0.0","platforms":{}})", nullptr},
      {R"({"version":"1.0.0","platforms":{},"url":"not a url"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version":"1.0.0","url":"https://[::1","signature":"s"})", "invalid value for `url`: invalid IPv6 address"},
      {R"({"version":"1.0.0","platforms":{},"url":42})", "invalid type for `url`: expected a string, found number"},
      // Unknown members are ignored, at the top and in entries.
      {R"({"version":"1.0.0","channel":"beta","platforms":{"windows-x86_64":{"url":"https://e.com/a",)"
       R"("signature":"s","size":123,"sha256":null}}})",
       nullptr},
  };
  for (const auto& c : cases) {
    auto manifest = read(c.text);
    // A null error means the text must be read without complaint.
    if (c.error == nullptr) {
      EXPECT_TRUE(manifest) << c.text << ": " << manifest.error();
    } else {
      ASSERT_FALSE(manifest) << c.text;
      EXPECT_EQ(manifest.error(), c.error) << c.text;
    }
  }
}

TEST(ManifestTest, PublicationDatesAreRfc3339DateTimes) {
  struct Case {
    const char* pub_date_json;
    bool valid;
  };
  // Full RFC 3339 date-times are required. A leap second, fractions, a lowercase t and any offset
  // pass, and null counts as no date. A bare date, a blank in place of T, the 30th of February and
  // a missing offset are refused.
  const Case cases[] = {
      {R"("2024-02-29T23:59:60.5+08:00")", true},
      {R"("2025-01-15T08:30:00Z")", true},
      {R"("2025-01-15t08:30:00.123456789-05:30")", true},
      {R"(null)", true},
      {R"("2025-01-15")", false},
      {R"("2025-01-15 08:30:00Z")", false},
      {R"("2025-02-30T08:30:00Z")", false},
      {R"("2025-01-15T08:30:00")", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"version":"1.0.0","pub_date":)") + c.pub_date_json +
                             R"(,"url":"https://e.com/p","signature":"s"})";
    auto manifest = read(text);
    if (c.valid) {
      EXPECT_TRUE(manifest) << text << ": " << manifest.error();
    } else {
      ASSERT_FALSE(manifest) << text;
      EXPECT_THAT(manifest.error(), StartsWith("invalid value for `pub_date`: ")) << text;
      // The error must carry a reason after the prefix.
      EXPECT_GT(manifest.error().size(), std::string("invalid value for `pub_date`: ").size());
    }
  }
}

TEST(ManifestTest, KeepsWhatTheOfferNeeds) {
  // The URL comes back normalised, with scheme and host lowercased and the a/.. segment removed.
  // Without platforms, the top-level url and signature form the single entry.
  auto manifest = read(R"({"name":"v2.0.0","notes":"Fixes","pub_date":"2025-01-15T08:30:00Z",)"
                       R"("url":"HTTPS://Example.COM/a/../p.zip","signature":"c2ln"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version.to_string(), "2.0.0");
  EXPECT_EQ(manifest->notes, "Fixes");
  EXPECT_EQ(manifest->pub_date, "2025-01-15T08:30:00Z");
  ASSERT_TRUE(manifest->single);
  EXPECT_EQ(manifest->single->url, "https://example.com/p.zip");
  EXPECT_EQ(manifest->single->signature, "c2ln");
  EXPECT_FALSE(manifest->platforms);
}

// Each entry's url ends with its key and its signature is the key, so the chosen entry can be
// named by its signature alone. The top-level url and signature are present too, so wrongly taking
// the single entry would show.
std::string platforms_manifest(const std::vector<std::string>& keys) {
  std::string text = R"({"version":"1.0.0","url":"https://e.com/top","signature":"top","platforms":{)";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) text += ",";
    text += "\"" + keys[i] + R"(":{"url":"https://e.com/)" + keys[i] + R"(","signature":")" + keys[i] + "\"}";
  }
  return text + "}}";
}

TEST(PlatformEntryTest, ChoosesByKeyWithFallbacks) {
  const UpdateTarget windows{"windows", "x86_64", "NSS"};
  const UpdateTarget windows_unknown_bundle{"windows", "x86_64", "XYZ"};
  const std::string windows_missing =
      R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)";
  struct Case {
    std::vector<std::string> keys;
    UpdateTarget target;
    std::optional<std::string> configured;
    std::string chosen_or_error;
  };
  // Without a configured key, the fallbacks are os-arch-bundle, then os-arch. The marker NSS
  // yields the nsis bundle; an unknown marker adds no bundle key. Keys match exactly, so
  // Windows-x86_64 or a -msi key does not serve this build. Once platforms exist, the top-level
  // entry is no fallback. A configured key replaces the fallbacks altogether and has its own error
  // text.
  const Case cases[] = {
      {{"windows-x86_64"}, windows, {}, "windows-x86_64"},
      {{"windows-x86_64", "windows-x86_64-nsis"}, windows, {}, "windows-x86_64-nsis"},
      {{"windows-x86_64-msi", "windows-x86_64"}, windows, {}, "windows-x86_64"},
      {{"windows-x86_64-nsis"}, windows_unknown_bundle, {},
       R"(None of the fallback platforms `["windows-x86_64"]` were found in the response `platforms` object)"},
      {{"Windows-x86_64", "windows-x86_64-msi", "linux-x86_64"}, windows, {}, windows_missing},
      {{}, windows, {}, windows_missing},
      {{"windows-x86_64", "custom"}, windows, "custom", "custom"},
      {{"windows-x86_64"}, windows, "custom",
       "the platform `custom` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    const std::string text = platforms_manifest(c.keys);
    auto manifest = read(text);
    ASSERT_TRUE(manifest) << text << ": " << manifest.error();
    auto entry = choose_platform_entry(*manifest, c.target, c.configured);
    if (entry) {
      EXPECT_EQ(entry->signature, c.chosen_or_error) << text;
      EXPECT_EQ(entry->url, "https://e.com/" + c.chosen_or_error) << text;
    } else {
      EXPECT_EQ(entry.error(), c.chosen_or_error) << text;
    }
  }
}

TEST(PlatformEntryTest, TheLinuxBuildLooksForItsOwnKeys) {
  const UpdateTarget target = build_target();
  // Runs only where the build target is x86_64 Linux with no bundle marker, so the fallback list
  // is just linux-x86_64.
  if (target.os != "linux" || target.arch != "x86_64" || bundle_type_name(target.bundle_marker_suffix))
    GTEST_SKIP() << "expects an x86_64 Linux build without a packaging marker";
  auto found = read(platforms_manifest({"windows-x86_64", "linux-x86_64"}));
  ASSERT_TRUE(found);
  auto entry = choose_platform_entry(*found, target, std::nullopt);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->signature, "linux-x86_64");

  auto missing = read(platforms_manifest({"windows-x86_64"}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(choose_platform_entry(*missing, target, std::nullopt).error(),
            R"(None of the fallback platforms `["linux-x86_64"]` were found in the response `platforms` object)");
}

TEST(PlatformEntryTest, SinglePlatformFormServesEveryMachine) {
  auto manifest = read(R"({"version":"1.0.0","url":"https://e.com/any","signature":"any"})");
  ASSERT_TRUE(manifest);
  for (const UpdateTarget& target : {UpdateTarget{"windows", "x86_64", "NSS"}, UpdateTarget{"linux", "aarch64", ""}}) {
    // With no platforms object, the single entry serves every target and the configured key is not
    // consulted.
    auto entry = choose_platform_entry(*manifest, target, "whatever");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->url, "https://e.com/any");
  }
}

TEST(EndpointUrlTest, FillsPlaceholdersInPathAndQuery) {
  const EndpointValues values{"0.4.9+7", "windows", "x86_64", "nsis"};
  struct Case {
    const char* endpoint;
    const char* requested;
  };
  // Placeholders match whether their braces are written plainly or percent-encoded, as
  // %7B%7Barch%7D%7D shows. An unknown name comes back percent-encoded in the path but unchanged
  // in the query. Only the exact double-brace names count, so single braces or inner blanks stay
  // as text. The version's + becomes %2B.
  const Case cases[] = {
      {"https://u.example/desktop/latest.json", "https://u.example/desktop/latest.json"},
      {"https://u.example/{{arch}}/latest.json?v={{current_version}}",
       "https://u.example/x86_64/latest.json?v=0.4.9%2B7"},
      {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?t={{target}}&a={{arch}}&b={{"
       "bundle_type}}&v={{current_version}}",
       "https://u.example/windows/x86_64/nsis/0.4.9%2B7?t=windows&a=x86_64&b=nsis&v=0.4.9%2B7"},
      {"https://u.example/%7B%7Barch%7D%7D/{{arch}}", "https://u.example/x86_64/x86_64"},
      {"https://u.example/{{arch}}{{arch}}?{{arch}}{{arch}}", "https://u.example/x86_64x86_64?x86_64x86_64"},
      {"https://u.example/{{unknown}}?{{unknown}}", "https://u.example/%7B%7Bunknown%7D%7D?{{unknown}}"},
      {"https://u.example/{arch}/{{ arch }}", "https://u.example/%7Barch%7D/%7B%7B%20arch%20%7D%7D"},
  };
  for (const auto& c : cases) {
    auto requested = endpoint_request_url(c.endpoint, values);
    ASSERT_TRUE(requested) << c.endpoint << ": " << requested.error();
    EXPECT_EQ(*requested, c.requested) << c.endpoint;
  }
}

TEST(EndpointUrlTest, InvalidUrlsGiveTheParsersText) {
  const EndpointValues values{"0.4.9", "bad host", "x86_64", "nsis"};
  // The filled URL is parsed, and its error text is exactly the parser's for the same URL written
  // out by hand.
  auto filled = endpoint_request_url("https://{{target}}.example/latest.json", values);
  ASSERT_FALSE(filled);
  auto direct = url::parse("https://bad host.example/latest.json");
  ASSERT_FALSE(direct);
  EXPECT_EQ(filled.error(), direct.error());

  auto broken = endpoint_request_url("https://u.example:99999/latest.json", values);
  ASSERT_FALSE(broken);
  // A port out of range gives the parser's port error, with no placeholder involved.
  EXPECT_EQ(broken.error(), "invalid port number");
}

TEST(EndpointUrlTest, VersionEncoding) {
  // Only + and bytes outside printable ASCII are percent-encoded, in uppercase hex; a blank, - and
  // . stay as they are.
  EXPECT_EQ(encode_version_for_url("0.4.9"), "0.4.9");
  EXPECT_EQ(encode_version_for_url("0.4.9-rc.1+build.7"), "0.4.9-rc.1%2Bbuild.7");
  EXPECT_EQ(encode_version_for_url(std::string("a\x01\x1f\x7f\xc3\xa9 b", 8)), "a%01%1F%7F%C3%A9 b");
}

}  // namespace
}  // namespace wrenfold::update
