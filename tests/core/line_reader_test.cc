/*
 * Exercises LineReader on a child shell's real output: lines keep their terminators, a last line
 * without a line feed is still returned, long lines are read whole, and a line that is not UTF-8
 * fails the read. The file also pins the different trailing-space rules for stdout and stderr
 * lines, and the form and masking of launch tokens.
 */
#include "core/line_reader.h"

#include <gtest/gtest.h>

#include "core/launch_token.h"

namespace wrenfold::core {
namespace {

// Reads every line a shell command prints; an error line ends the list.
std::vector<std::string> lines_of(const std::string& script) {
  auto child = platform::spawn_with_pipes("/bin/sh", {"-c", script});
  EXPECT_TRUE(child);
  LineReader reader(std::move(child->output));
  std::vector<std::string> out;
  for (;;) {
    // next_line has three outcomes: an error, an empty optional at the end of the output, or a
    // line.
    auto line = reader.next_line();
    // An error is recorded as "<error>" and ends the reading, so no later line is collected.
    if (!line) {
      out.push_back("<error>");
      break;
    }
    if (!*line) break;
    out.push_back(**line);
  }
  (void)child->process.wait();
  return out;
}

TEST(LineReader, SplitsAtLineFeedsAndKeepsALastLineWithoutOne) {
  // Terminators stay in each line, including the CR of a CRLF pair. An empty line comes back as
  // "\n", and a last line with no line feed comes back bare. A command that prints nothing gives
  // no lines at all.
  EXPECT_EQ(lines_of("printf 'a\\r\\nb\\n\\nlast'"), (std::vector<std::string>{"a\r\n", "b\n", "\n", "last"}));
  EXPECT_EQ(lines_of("true"), std::vector<std::string>{});
}

TEST(LineReader, ReadsLinesLongerThanItsBuffer) {
  // 20000 'x' bytes plus their line feed give one line of 20001 bytes, then "next\n".
  auto lines = lines_of("head -c 20000 /dev/zero | tr '\\0' x; printf '\\nnext\\n'");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 20001u);
  EXPECT_EQ(lines[1], "next\n");
}

TEST(LineReader, ALineThatIsNotUtf8FailsTheRead) {
  // The octal escape \377 is a byte that never occurs in UTF-8. The read fails at that line, and
  // the following "never" line is not read.
  EXPECT_EQ(lines_of("printf 'ok\\nbad \\377\\nnever\\n'"), (std::vector<std::string>{"ok\n", "<error>"}));
  EXPECT_EQ(lines_of("printf '\\355\\240\\200\\n'"), (std::vector<std::string>{"<error>"}));  // a surrogate
  // Three bytes forming one valid character are returned as one line.
  EXPECT_EQ(lines_of("printf '\\344\\270\\255\\n'"), (std::vector<std::string>{"中\n"}));
}

TEST(StripRules, DifferBetweenOutputAndErrorStreams) {
  struct Case {
    const char* raw;
    const char* out;
    const char* err;
  } cases[] = {
      {"abc\r\n", "abc", "abc"},
      {"abc  \n", "abc", "abc  "},
      {"\n", "", ""},
      {"abc\t \u3000\n", "abc", "abc\t \u3000"},
      {"abc\n\r", "abc", "abc\n\r"},
      {"abc\r\r\n", "abc", "abc\r"},
      {"no end", "no end", "no end"},
  };
  // stdout lines lose all trailing whitespace, including CR and U+3000. stderr lines lose only a
  // final line feed and one CR before it. So "abc\r\r\n" keeps one CR on stderr, and "abc\n\r",
  // which does not end in a line feed, is left whole.
  for (const auto& c : cases) {
    EXPECT_EQ(strip_stdout_line(c.raw), c.out) << c.raw;
    EXPECT_EQ(strip_stderr_line(c.raw), c.err) << c.raw;
  }
}

TEST(LaunchToken, IsFreshLowercaseHexAndHiddenEverywhere) {
  // Two calls give different tokens of 64 lowercase hex digits.
  const std::string a = make_launch_token();
  const std::string b = make_launch_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // Every occurrence of the token is replaced, including adjacent ones.
  EXPECT_EQ(hide_token("x" + a + a + "y" + a, a),
            "x[launch credential omitted][launch credential omitted]y[launch credential omitted]");
  // Matches are taken left to right without overlap: "aaaa" holds two, while "aaa" holds one and
  // keeps its last "a".
  EXPECT_EQ(hide_token("aaaa", "aa"), "[launch credential omitted][launch credential omitted]");
  EXPECT_EQ(hide_token("aaa", "aa"), "[launch credential omitted]a");
}

}  // namespace
}  // namespace wrenfold::core
