/*
 * Converts between a command-line string and its list of arguments under the C runtime's quoting
 * rules. The split keeps one index into the string. It skips blanks, then reads each argument as
 * runs of backslashes, each followed by the character after the run. quote_windows_argument writes
 * the form that the split reads back, and join_windows_command_line applies it to each argument.
 */
#include "lib/strings/windows_command_line.h"

#include <cstddef>

namespace wrenfold::strings {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view parameters) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  const std::size_t end = parameters.size();
  for (;;) {
    while (at < end && is_blank(parameters[at])) ++at;
    if (at == end) break;

    std::string argument;
    bool quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (at < end && parameters[at] == '\\') {
        ++backslashes;
        ++at;
      }
      bool copy = true;
      if (at < end && parameters[at] == '"') {
        // With an even count the quote is syntax. With an odd count the last backslash escapes it,
        // and `copy` stays true: three backslashes before a quote give one backslash and a literal
        // quote.
        if (backslashes % 2 == 0) {
          if (quoted && at + 1 < end && parameters[at + 1] == '"') {
            ++at;  // "" inside quotes: one literal quote, still quoted
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        // Integer halving: 2n and 2n+1 both give n.
        backslashes /= 2;
      }
      argument.append(backslashes, '\\');
      // An argument ends only at the end or at an unquoted blank. So `""` alone still gives one
      // empty argument, and a"b c"d is the single argument "ab cd".
      if (at == end || (!quoted && is_blank(parameters[at]))) break;
      if (copy) argument.push_back(parameters[at]);
      ++at;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument is written as "" so that splitting gives it back.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = 2 * backslashes + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string join_windows_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace wrenfold::strings
