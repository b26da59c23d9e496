// Reading JSON strictly: syntax errors, members given twice, and nesting
// deeper than a reader allows, none of which may recurse or crash.
#include "lib/json/json_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wrenfold::json {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(JsonDocumentTest, FindsAMemberGivenTwiceAtAnyDepth) {
  struct Case {
    const char* text;
    std::optional<std::string> duplicate;
  };
  const Case cases[] = {
      {R"({"version":"1.0.0","version":"1.0.1"})", "version"},
      {R"({"platforms":{"linux-x86_64":{"url":"u"},"linux-x86_64":{"url":"v"}}})", "linux-x86_64"},
      {R"({"platforms":{"k":{"url":"a","signature":"s","url":"b"}}})", "url"},
      {R"({"extra":[{"a":1},{"b":2,"b":3}]})", "b"},
      {R"({"deep":{"x":{"y":{"z":1,"z":2}}}})", "z"},
      // The same name in sibling or nested objects is no duplicate.
      {R"({"a":{"url":1},"b":{"url":2},"url":{"url":3}})", std::nullopt},
      {R"([{"a":1},{"a":1}])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto document = parse_json_document(c.text);
    ASSERT_TRUE(document) << c.text << ": " << document.error();
    EXPECT_EQ(document->duplicate_member, c.duplicate) << c.text;
  }
}

TEST(JsonDocumentTest, SyntaxErrorsCarryTheParsersDescription) {
  for (const char* text : {"<html>oops</html>", "", "{\"a\":1", "{\"a\":1} trailing", "{\"a\":\"\xff\"}"}) {
    auto document = parse_json_document(text);
    ASSERT_FALSE(document) << text;
    EXPECT_THAT(document.error(), StartsWith("parse error at line ")) << text;
    EXPECT_THAT(document.error(), ::testing::Not(HasSubstr("[json.exception"))) << text;
  }
}

TEST(JsonDocumentTest, DeepNestingNeitherCrashesNorRecurses) {
  // About as deep as a 4 MiB manifest body can be.
  const std::size_t depth = 2'000'000;
  std::string arrays(depth, '[');
  arrays.append(depth, ']');
  auto document = parse_json_document(arrays);
  ASSERT_TRUE(document) << document.error();
  EXPECT_TRUE(document->value.is_array());

  std::string objects;
  for (std::size_t i = 0; i < depth / 8; ++i) objects += "{\"a\":";
  objects += "1";
  objects.append(depth / 8, '}');
  auto nested = parse_json_document(objects);
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_FALSE(nested->duplicate_member);
}

TEST(JsonDocumentTest, ALastReadTextIsQuotedBounded) {
  // An unterminated string of a megabyte: the parser's "last read" is all of
  // it.
  const std::string text = "{\"notes\":\"" + std::string(1 << 20, 'x');
  auto document = parse_json_document(text);
  ASSERT_FALSE(document);
  EXPECT_LT(document.error().size(), 600u);
  EXPECT_THAT(document.error(), HasSubstr("bytes in all)"));
}

TEST(JsonDocumentTest, ContainersBelowTheDepthLimitAreReadPastNotKept) {
  struct Case {
    const char* text;
    std::size_t max_depth;
    bool too_deep;
    const char* kept;  // the value as kept, dumped
  };
  const Case cases[] = {
      {R"({"a":[1,[2]]})", 3, false, R"({"a":[1,[2]]})"},
      {R"({"a":[1,[2]],"b":3})", 2, true, R"({"a":[1,null],"b":3})"},
      {R"({"a":{"b":{"c":{}}},"d":[]})", 1, true, R"({"a":null,"d":null})"},
      {R"([[[]],[[[]]]])", 2, true, R"([[null],[null]])"},
      {R"([])", 0, true, "null"},
      // A member name inside what is read past is no duplicate.
      {R"({"a":{"x":1,"x":2}})", 1, true, R"({"a":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_json_document(c.text, c.max_depth);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->too_deep, c.too_deep);
    EXPECT_EQ(document->value.dump(), c.kept);
    EXPECT_FALSE(document->duplicate_member);
  }
  // A text too deep to keep is still checked to its end.
  auto broken = parse_json_document(std::string(100'000, '[') + "}", 8);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), StartsWith("parse error at line "));
}

}  // namespace
}  // namespace wrenfold::json
