/*
 * Checks that split_windows_command_line breaks a line into arguments by the whitespace, quote and
 * backslash rules in the table below. It also checks that quote_windows_argument and
 * join_windows_command_line write arguments that the splitter reads back unchanged. Only spaces
 * and tabs separate arguments; a newline stays inside one.
 */
#include "lib/strings/windows_command_line.h"

#include <gtest/gtest.h>

namespace wrenfold::strings {
namespace {

using Args = std::vector<std::string>;

// One command line and the exact argument list the splitter must return for it.
struct Case {
  std::string_view input;
  Args expected;
};

// Backslashes are literal unless a quote follows them. Then each pair gives one backslash, and an
// odd one left over makes the quote literal. For example, a\\\"b has three backslashes, which give
// one backslash and a literal quote: a\"b.
TEST(SplitWindowsCommandLine, ClassicCases) {
  const Case cases[] = {
      // Separators and grouping.
      {"", {}},
      {" \t  ", {}},
      {"a b", {"a", "b"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"a\nb", {"a\nb"}},
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"("a"b"c")", {"abc"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("unterminated arg)", {"unterminated arg"}},
      // Empty arguments.
      {R"("")", {""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"("" "")", {"", ""}},
      // Backslashes.
      {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(\")", {"\""}},
      {R"(\\"a b")", {R"(\a b)"}},
      {R"(C:\dir\)", {R"(C:\dir\)"}},
      {R"(C:\dir\\)", {R"(C:\dir\\)"}},
      {R"("C:\dir\\")", {R"(C:\dir\)"}},
      {R"("C:\Program Files\App\\" next)", {R"(C:\Program Files\App\)", "next"}},
      {R"("q\"uote")", {R"(q"uote)"}},
      // Two quotes inside quotes: one literal quote, still quoted.
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      {R"(""")", {"\""}},
      {R"("""")", {"\""}},
      {R"("a""b" c)", {"a\"b", "c"}},
      // What the installer hand-over builds.
      {R"(/P /UPDATE /R /ARGS --foo "a b c")", {"/P", "/UPDATE", "/R", "/ARGS", "--foo", "a b c"}},
      {R"(/P /UPDATE /R /ARGS "--x=/y")", {"/P", "/UPDATE", "/R", "/ARGS", "--x=/y"}},
      {R"(/i "C:\Temp\app x.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")",
       {"/i", R"(C:\Temp\app x.msi)", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS="}},
  };
  // The input is streamed with a failure, so the message shows which row broke.
  for (const Case& c : cases) EXPECT_EQ(split_windows_command_line(c.input), c.expected) << "input: " << c.input;
}

TEST(QuoteWindowsArgument, SplittingGivesEveryArgumentBack) {
  const Args tricky = {"",        "plain",         "a b",         "tab\there",      "line\nbreak",
                       "q\"uote", R"(trail\)",     R"(trail\\)", R"(C:\Program Files\App\)", R"(\\"")",
                       R"(a\\b)", "--data-dir",   "\v",         R"(\)",            "\"\""};
  // Each alone, and all together on one line.
  for (const std::string& argument : tricky) {
    // Each argument is joined after "prog" and split again. The round trip must give back exactly
    // the two-element list.
    EXPECT_EQ(split_windows_command_line(join_windows_command_line({"prog", argument})), Args({"prog", argument}))
        << "argument: " << argument << " written as " << quote_windows_argument(argument);
  }
  // All the arguments on one line also check that one argument's quoting never spills into its
  // neighbour.
  Args all = {"prog"};
  all.insert(all.end(), std::begin(tricky), std::end(tricky));
  EXPECT_EQ(split_windows_command_line(join_windows_command_line(all)), all);
  EXPECT_EQ(quote_windows_argument("plain"), "plain");
  EXPECT_EQ(quote_windows_argument(""), R"("")");
  // The trailing backslash is doubled before the closing quote so the quote is not escaped. The
  // splitter then reads "C:\A B\\" back as C:\A B\.
  EXPECT_EQ(quote_windows_argument(R"(C:\A B\)"), R"("C:\A B\\")");
}

}  // namespace
}  // namespace wrenfold::strings
