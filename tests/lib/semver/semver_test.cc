/*
 * Tests for the semantic version parser, strip_leading_v, compare and equal_exact. Parsing must
 * read major, minor, patch, pre-release and build identifiers and write them back unchanged, or
 * refuse with an error naming the character and the part being read. compare is checked row by row
 * in both directions, and must give zero only for identically written versions, so build metadata
 * takes part in the order.
 */
#include "lib/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold::semver {
namespace {

// A failed parse is recorded as a test failure and a default Version is returned, so the calling
// test keeps running and reports its other checks.
Version must_parse(const std::string& text) {
  auto version = parse(text);
  EXPECT_TRUE(version.has_value()) << text << ": " << (version ? "" : version.error());
  return version.value_or(Version{});
}

TEST(SemverParse, ReadsEveryPartAndWritesItBack) {
  // "0a" is a valid pre-release identifier because the no-leading-zero rule covers only numeric
  // ones, and build identifiers such as "007" may keep their leading zeros.
  const Version v = must_parse("1.22.333-alpha.7.x-y-z.0a+build.007.-");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"alpha", "7", "x-y-z", "0a"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007", "-"}));
  EXPECT_EQ(v.to_string(), "1.22.333-alpha.7.x-y-z.0a+build.007.-");

  // Round trips through to_string. 18446744073709551615 is the largest uint64_t, and a numeric
  // pre-release identifier longer than that still parses, because it is kept as text.
  for (const char* text : {"0.0.0", "0.4.9+7", "1.0.0-0", "18446744073709551615.0.0",
                           "1.2.3-99999999999999999999999", "1.2.3+0.00.000"}) {
    EXPECT_EQ(must_parse(text).to_string(), text);
  }
  EXPECT_EQ(must_parse("18446744073709551615.1.2").major, UINT64_MAX);
}

// Each error names where the parser stood. A lowercase v is refused, so strip_leading_v must be
// called first. Non-printable or non-ASCII bytes are written as \x with two hex digits.
TEST(SemverParse, RefusesWhatTheGrammarDoesNotAllow) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"0.5", "unexpected end of input while parsing patch version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"V0.5.0", "unexpected character 'V' while parsing major version number"},
      {"v0.5.0", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3\n", "unexpected character \\x0A after patch version number"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
      {"1.2-3", "unexpected character '-' after minor version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier in pre-release"},
      {"1.2.3-a..b", "empty identifier in pre-release"},
      {"1.2.3-a.", "empty identifier in pre-release"},
      {"1.2.3-+b", "empty identifier in pre-release"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"1.2.3+a..b", "empty identifier in build metadata"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3-\xc3\xa9", "unexpected character \\xC3 in pre-release"},
      {"18446744073709551616.0.0", "major version number is larger than 18446744073709551615"},
      {"0.99999999999999999999999.0", "minor version number is larger than 18446744073709551615"},
      {"0.0.18446744073709551616", "patch version number is larger than 18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.text);
    // On an unexpected success, the message shows what was parsed; result-> is read only in that
    // case.
    ASSERT_FALSE(result.has_value()) << '"' << c.text << "\" parsed as " << result->to_string();
    EXPECT_EQ(result.error(), c.error) << '"' << c.text << '"';
  }
}

// All lowercase v's at the front are removed, and nothing else: an uppercase V, or a v after the
// first character, stays.
TEST(SemverStripLeadingV, RemovesOnlyLowercaseLeadingV) {
  EXPECT_EQ(strip_leading_v("v0.5.0"), "0.5.0");
  EXPECT_EQ(strip_leading_v("vvv0.5.0"), "0.5.0");
  EXPECT_EQ(strip_leading_v("V0.5.0"), "V0.5.0");
  EXPECT_EQ(strip_leading_v("vV0.5.0"), "V0.5.0");
  EXPECT_EQ(strip_leading_v("0.5.0-v"), "0.5.0-v");
  EXPECT_EQ(strip_leading_v("vvv"), "");
  EXPECT_EQ(strip_leading_v(""), "");
}

// Each row: lower < higher. Checked in both directions, and each version
// against itself.
TEST(SemverCompare, OrdersByPrecedence) {
  // compare also orders build metadata, which plain precedence ignores. Rows such as 0.4.9+9 below
  // 0.4.9+010 show numeric identifiers compared by value, and 0.4.9+B below 0.4.9+a shows text
  // compared byte by byte, with uppercase ('B' is 66, 'a' is 97) first.
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      // Numbers compare numerically, major first.
      {"0.4.9", "0.5.0"},
      {"0.9.0", "0.10.0"},
      {"1.9.9", "2.0.0"},
      {"1.2.9", "1.2.10"},
      {"9.0.0", "10.0.0"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
      // A pre-release ranks below its release, even against build metadata.
      {"0.5.0-beta.1", "0.5.0"},
      {"1.0.0-rc.1+build.9", "1.0.0"},
      {"1.0.0-rc.1", "1.0.0+1"},
      // Pre-release identifiers in turn.
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0-999", "1.0.0--"},
      {"1.0.0-Z", "1.0.0-a"},
      {"1.0.0-a-", "1.0.0-a0"},
      {"1.0.0-1", "1.0.0-0a"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      // Build metadata orders otherwise equal versions; none ranks lowest.
      {"0.4.9", "0.4.9+1"},
      {"0.4.9+1", "0.4.9+2"},
      {"0.4.9+2", "0.4.9+10"},
      {"0.4.9+10", "0.4.9+a"},
      {"0.4.9+a", "0.4.9+b"},
      {"0.4.9+B", "0.4.9+a"},
      {"0.4.9+a", "0.4.9+a.1"},
      {"0.4.9+a.1", "0.4.9+a.b"},
      {"0.4.9+9", "0.4.9+010"},
      {"0.4.9+1", "0.4.9+01"},
      {"1.0.0-rc.1", "1.0.0-rc.1+0"},
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2"},
      // Build metadata never outweighs major, minor or patch.
      {"0.4.9+999", "0.4.10"},
  };
  for (const auto& c : cases) {
    const Version lower = must_parse(c.lower);
    const Version higher = must_parse(c.higher);
    EXPECT_LT(compare(lower, higher), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare(higher, lower), 0) << c.higher << " > " << c.lower;
    EXPECT_EQ(compare(lower, lower), 0) << c.lower;
    // No row pairs two equal versions, so equal_exact must be false for every row.
    EXPECT_FALSE(equal_exact(lower, higher)) << c.lower << " vs " << c.higher;
  }
}

// Every ordered pair of the seven versions is checked, each version against itself included.
// compare gives zero and equal_exact is true only for identical text, so 0.5.0+1 and 0.5.0+01 are
// different versions.
TEST(SemverCompare, ZeroOnlyForIdenticalVersions) {
  const char* versions[] = {"0.5.0", "0.5.0+1", "0.5.0+01", "0.5.0-1", "0.5.0-1+1", "0.5.0-1.0", "0.5.0-a+b.c"};
  for (const char* a : versions) {
    for (const char* b : versions) {
      const Version va = must_parse(a);
      const Version vb = must_parse(b);
      EXPECT_EQ(compare(va, vb) == 0, std::string(a) == b) << a << " vs " << b;
      EXPECT_EQ(equal_exact(va, vb), std::string(a) == b) << a << " vs " << b;
    }
  }
}

}  // namespace
}  // namespace wrenfold::semver
