// The URL shapes the shell itself depends on, the parser's error texts, and
// the form-urlencoded encoder and decoder. The wider comparison with a
// browser engine's URL lives in differential.mjs and corpus.txt.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/url/url.h"

namespace wrenfold::url {
namespace {

struct LoopbackCase {
  std::string input;
  std::string href;
  std::string scheme;
  std::optional<std::string> host;
  Url::HostKind host_kind;
  std::optional<std::uint16_t> port;
  std::string username;
  std::string pathname;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string origin;
};

void PrintTo(const LoopbackCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

// "3_http_127_0_0_1_80": the case's index and its input's letters and digits.
std::string CaseName(const ::testing::TestParamInfo<LoopbackCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (char c : info.param.input) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      name += c;
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  while (name.back() == '_') name.pop_back();
  return name;
}

class LoopbackAddress : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackAddress, ParsesToTheExpectedParts) {
  const LoopbackCase& c = GetParam();
  SCOPED_TRACE(c.input);
  auto parsed = parse(c.input);
  ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
  EXPECT_EQ(parsed->href(), c.href);
  EXPECT_EQ(parsed->scheme, c.scheme);
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->host_kind, c.host_kind);
  EXPECT_EQ(parsed->port, c.port);
  EXPECT_EQ(parsed->username, c.username);
  EXPECT_EQ(parsed->password, "");
  EXPECT_EQ(parsed->pathname(), c.pathname);
  EXPECT_EQ(parsed->query, c.query);
  EXPECT_EQ(parsed->fragment, c.fragment);
  EXPECT_EQ(parsed->origin(), c.origin);
}

using K = Url::HostKind;
const std::string kLoop = "127.0.0.1";

INSTANTIATE_TEST_SUITE_P(
    ShellAddresses, LoopbackAddress,
    ::testing::Values(
        LoopbackCase{"http://127.0.0.1:5173/", "http://127.0.0.1:5173/", "http", kLoop, K::ipv4, 5173, "", "/",
                     std::nullopt, std::nullopt, "http://127.0.0.1:5173"},
        // The parser supplies the root path.
        LoopbackCase{"http://127.0.0.1:5173", "http://127.0.0.1:5173/", "http", kLoop, K::ipv4, 5173, "", "/",
                     std::nullopt, std::nullopt, "http://127.0.0.1:5173"},
        LoopbackCase{"   http://127.0.0.1:5173/   ", "http://127.0.0.1:5173/", "http", kLoop, K::ipv4, 5173, "", "/",
                     std::nullopt, std::nullopt, "http://127.0.0.1:5173"},
        // The default port is dropped.
        LoopbackCase{"http://127.0.0.1:80/", "http://127.0.0.1/", "http", kLoop, K::ipv4, std::nullopt, "", "/",
                     std::nullopt, std::nullopt, "http://127.0.0.1"},
        LoopbackCase{"https://127.0.0.1:5173/", "https://127.0.0.1:5173/", "https", kLoop, K::ipv4, 5173, "", "/",
                     std::nullopt, std::nullopt, "https://127.0.0.1:5173"},
        LoopbackCase{"http://localhost:5173/", "http://localhost:5173/", "http", "localhost", K::domain, 5173, "", "/",
                     std::nullopt, std::nullopt, "http://localhost:5173"},
        LoopbackCase{"http://user@127.0.0.1:5173/", "http://user@127.0.0.1:5173/", "http", kLoop, K::ipv4, 5173,
                     "user", "/", std::nullopt, std::nullopt, "http://127.0.0.1:5173"},
        LoopbackCase{"http://127.0.0.1:5173/?a=1#top", "http://127.0.0.1:5173/?a=1#top", "http", kLoop, K::ipv4, 5173,
                     "", "/", "a=1", "top", "http://127.0.0.1:5173"},
        LoopbackCase{"http://127.0.0.1:5173/app", "http://127.0.0.1:5173/app", "http", kLoop, K::ipv4, 5173, "",
                     "/app", std::nullopt, std::nullopt, "http://127.0.0.1:5173"},
        // Other spellings of the loopback address, and a leading-zero port.
        LoopbackCase{"HTTP://0x7F.1:05173", "http://127.0.0.1:5173/", "http", kLoop, K::ipv4, 5173, "", "/",
                     std::nullopt, std::nullopt, "http://127.0.0.1:5173"},
        LoopbackCase{"http://2130706433:5173/", "http://127.0.0.1:5173/", "http", kLoop, K::ipv4, 5173, "", "/",
                     std::nullopt, std::nullopt, "http://127.0.0.1:5173"},
        LoopbackCase{"http://[0:0::1]:5173/", "http://[::1]:5173/", "http", "[::1]", K::ipv6, 5173, "", "/",
                     std::nullopt, std::nullopt, "http://[::1]:5173"},
        LoopbackCase{"file:///tmp/x", "file:///tmp/x", "file", "", K::empty, std::nullopt, "", "/tmp/x",
                     std::nullopt, std::nullopt, "null"}),
    CaseName);

TEST(UrlParse, ReportsWhyAnInputIsNoUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:5173", "relative URL without a base"},  // "127..." cannot start a scheme
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:5173/", "empty host"},
      {"http://127.0.0.1:65536/", "invalid port number"},
      {"http://127.0.0.1:51a3/", "invalid port number"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "invalid IPv6 address"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://a%2Fb/", "invalid domain character"},
      {"http://xn--a.de/", "invalid international domain name"},
      {"foo://a<b/", "invalid host character"},
  };
  for (const auto& [input, error] : cases) {
    auto parsed = parse(input);
    ASSERT_FALSE(parsed.has_value()) << input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error(), error) << input;
  }
  auto mailto = parse("mailto:someone@example.com");
  ASSERT_TRUE(mailto.has_value());
  auto relative = parse("other", &*mailto);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "relative URL with an opaque base");
}

// International domain names as the browser rules convert them; the Node
// differential (corpus.txt) covers many more. These are the cases where the
// checks the rules switch off, and the ones they keep, are easy to mix up.
TEST(UrlParse, InternationalDomainNamesBecomeAscii) {
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"http://b\xC3\xBC" "cher.de/", "xn--bcher-kva.de"},
      {"http://XN--BCHER-KVA.de/", "xn--bcher-kva.de"},
      {"http://fa\xC3\x9F.de/", "xn--fa-hia.de"},                 // no transitional mapping of sharp s
      {"http://a.b\xE3\x80\x82" "c\xEF\xBC\x8E" "d/", "a.b.c.d"},   // ideographic and full-width stops
      {"http://-x-.\xC3\xB1/", "-x-.xn--ida"},                    // hyphen checks are off
      {"http://ab--c.\xC3\xB1/", "ab--c.xn--ida"},
      {"http://" + std::string(70, 'a') + ".\xC3\xB1/", std::string(70, 'a') + ".xn--ida"},  // no length checks
      {"http://%C3%B1.com/", "xn--ida.com"},                      // percent-decoded first
      {"http://\xE2\x91\xA0.com/", "1.com"},                      // mapped to ASCII
      {"http://\xE2\x98\x83.net/", "xn--n3h.net"},                // symbols stay valid, unlike in IDNA2008
      {"http://xn--ls8h/", "xn--ls8h"},
  };
  for (const auto& [input, host] : valid) {
    auto parsed = parse(input);
    ASSERT_TRUE(parsed.has_value()) << input << ": " << parsed.error();
    EXPECT_EQ(parsed->host, host) << input;
    EXPECT_EQ(parsed->host_kind, Url::HostKind::domain) << input;
  }
  const std::vector<std::string> invalid = {
      "http://xn--/",                      // empty punycode
      "http://xn--a/",                     // punycode of an invalid label
      "http://xn--ab--c.de/",              // not punycode at all
      "http://a\xE2\x80\x8C" "b/",         // zero-width non-joiner outside its context
      "http://\xD9\xA1.a/",                // bidirectional rule (Arabic-Indic digit first)
      "http://a.\xD9\xA1/",                // ... across labels
      "http://a\xD7\xA9.com/",             // a left-to-right label with a Hebrew letter
      "http://xn--zca-.com/",              // punycode of ASCII only
      "http://xn--ida-.com/",
      "http://\xCC\x81" "a/",              // leading combining mark
      "http://\xC2\xAD/",                  // maps to nothing: empty host
      "http://%FF.com/",                   // invalid UTF-8 becomes U+FFFD, which is disallowed
      "http://\xE2\x92\x88.com/",          // disallowed
  };
  for (const auto& input : invalid) {
    auto parsed = parse(input);
    ASSERT_FALSE(parsed.has_value()) << input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error(), "invalid international domain name") << input;
  }
}

TEST(UrlParse, ResolvesReferencesAgainstABase) {
  auto base = parse("http://127.0.0.1:5173/a/b/c?q#f");
  ASSERT_TRUE(base.has_value());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d", "http://127.0.0.1:5173/a/b/d"},
      {"../d", "http://127.0.0.1:5173/a/d"},
      {"../../../../d", "http://127.0.0.1:5173/d"},
      {"/d", "http://127.0.0.1:5173/d"},
      {"\\d", "http://127.0.0.1:5173/d"},
      {"//other/d", "http://other/d"},
      {"?x", "http://127.0.0.1:5173/a/b/c?x"},
      {"#y", "http://127.0.0.1:5173/a/b/c?q#y"},
      {"", "http://127.0.0.1:5173/a/b/c?q"},
      {"%2e%2E/d", "http://127.0.0.1:5173/a/d"},
      {"https:x", "https://x/"},
  };
  for (const auto& [input, href] : cases) {
    auto parsed = parse(input, &*base);
    ASSERT_TRUE(parsed.has_value()) << input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), href) << input;
  }
}

// Node 20's URL gets these wrong, so corpus.txt leaves them out.
TEST(UrlParse, DotSegmentsFollowTheRulesWhereNodeDiffers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // ".." on an empty path still leaves the root.
      {"sc://h/..", "sc://h/"},
      {"sc://h/%2E%2e", "sc://h/"},
      {"sc:/..", "sc:/"},
      {"sc://h/a/..", "sc://h/"},
      // Only a segment that is exactly a drive letter survives "..".
      {"file:///u:p/..", "file:///"},
      {"file:///C:/..", "file:///C:/"},
      {"file:///C|/a/../..", "file:///C:/"},
      {"file:///Cu:/../x", "file:///x"},
  };
  for (const auto& [input, href] : cases) {
    auto parsed = parse(input);
    ASSERT_TRUE(parsed.has_value()) << input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), href) << input;
  }
  auto opaque = parse("sc:op");
  ASSERT_TRUE(opaque.has_value());
  for (std::string input : {"a#b", ".#", "?q#f"}) {
    auto parsed = parse(input, &*opaque);
    ASSERT_FALSE(parsed.has_value()) << input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error(), "relative URL with an opaque base");
  }
  EXPECT_EQ(parse("#f", &*opaque)->href(), "sc:op#f");
}

TEST(UrlParse, EncodesBracesInThePathButNotInTheQuery) {
  auto parsed = parse("https://updates.example/{{target}}/latest.json?v={{current_version}}&a={{arch}}");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->href(),
            "https://updates.example/%7B%7Btarget%7D%7D/latest.json?v={{current_version}}&a={{arch}}");
}

TEST(UrlSetters, ReplaceQueryAndFragment) {
  auto parsed = parse("http://127.0.0.1:5173/?a=1#top");
  ASSERT_TRUE(parsed.has_value());
  Url url = *parsed;
  url.set_query(std::nullopt);
  url.set_fragment(std::nullopt);
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/");
  std::string token(64, 'a');
  url.set_query(form_urlencode_pairs({{"token", token}}));
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/?token=" + token);
  EXPECT_EQ(url.origin(), "http://127.0.0.1:5173");

  // Already-encoded text stays as it is; what the parser would encode is
  // encoded, including the quote that special URLs encode in queries.
  url.set_query("x=%41+b c'\"\t");
  url.set_fragment("a b`\n");
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/?x=%41+b%20c%27%22#a%20b%60");
  EXPECT_EQ(parse(url.href())->href(), url.href());
}

TEST(FormUrlencode, EncodesEveryByteButTheSafeOnes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain-text_1.0*", "plain-text_1.0*"},
      {"a b", "a+b"},
      {"k&v=w+x", "k%26v%3Dw%2Bx"},
      {"~!'()%/?#", "%7E%21%27%28%29%25%2F%3F%23"},
      {"\x01\x7F", "%01%7F"},
      {"\xE9\x98\x85\xE8\xAF\xBB\xE5\x99\xA8", "%E9%98%85%E8%AF%BB%E5%99%A8"},  // 阅读器
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(form_urlencode(bytes), encoded) << bytes;
  EXPECT_EQ(form_urlencode_pairs({{"desktop_state", "error"}, {"message", "核心 已停止"}}),
            "desktop_state=error&message=%E6%A0%B8%E5%BF%83+%E5%B7%B2%E5%81%9C%E6%AD%A2");
  EXPECT_EQ(form_urlencode_pairs({}), "");
  EXPECT_EQ(form_urlencode_pairs({{"", ""}}), "=");
}

TEST(FormUrldecode, SplitsAndDecodesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_urldecode(""), Pairs{});
  EXPECT_EQ(form_urldecode("a=1&&b=&c&=d&e=f=g"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}, {"e", "f=g"}}));
  EXPECT_EQ(form_urldecode("a+b=%2B%20+"), (Pairs{{"a b", "+  "}}));
  EXPECT_EQ(form_urldecode("x=%zz%4"), (Pairs{{"x", "%zz%4"}}));
  EXPECT_EQ(form_urldecode("m=%E4%B8%AD%E6%96%87"), (Pairs{{"m", "中文"}}));
  // A bad escape leaves the other characters as they are (Node 20 garbles
  // them).
  EXPECT_EQ(form_urldecode("%zz%41\u00E9=%FF\u00E9"), (Pairs{{"%zzA\u00E9", "\uFFFD\u00E9"}}));
  // Invalid UTF-8 becomes U+FFFD, one per maximal invalid sequence.
  EXPECT_EQ(form_urldecode("x=%FF%E4%B8&y=%E4%B8a&z=%ED%A0%80"),
            (Pairs{{"x", "\uFFFD\uFFFD"}, {"y", "\uFFFDa"}, {"z", "\uFFFD\uFFFD\uFFFD"}}));
}

TEST(FormUrldecode, ReadsBackWhatTheEncoderWrote) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"desktop_state", "error"},
      {"message", "阅读器核心启动超时或提前退出。详见 logs/core.log。"},
      {"a&b=c", "1+1=2 & 3%"},
      {" ", ""},
      {"emoji", "\xF0\x9F\x93\x96 book"},
  };
  EXPECT_EQ(form_urldecode(form_urlencode_pairs(pairs)), pairs);
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  EXPECT_EQ(percent_decode("%41%4a%4A%zz%4%"), "AJJ%zz%4%");
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

}  // namespace
}  // namespace wrenfold::url
