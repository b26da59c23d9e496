// Splitting a Windows-style parameter string into separate arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::strings {

// Splits `parameters` the way the Microsoft C runtime splits a command line
// after the program name:
// - blanks and tabs separate arguments, except inside double quotes;
// - a double quote toggles quoting and is dropped;
// - 2n backslashes before a double quote give n backslashes, and the quote
//   toggles quoting; 2n+1 backslashes before a double quote give n
//   backslashes and a literal double quote;
// - backslashes not followed by a double quote are literal;
// - inside quotes, two double quotes in a row give one literal double quote
//   and quoting goes on.
// "" outside quotes is an empty argument. An empty or all-blank string gives
// no arguments.
std::vector<std::string> split_windows_command_line(std::string_view parameters);

// The inverse: one argument written so that the splitting above gives it
// back unchanged. Left as it is when it is not empty and holds no blank,
// tab, line break, vertical tab or double quote; otherwise enclosed in
// double quotes, with 2n+1 backslashes for n before a double quote and 2n
// for n at the end.
std::string quote_windows_argument(std::string_view argument);

// `arguments` quoted one by one and joined with single blanks: a command
// line whose first argument is the program.
std::string join_windows_command_line(const std::vector<std::string>& arguments);

}  // namespace wrenfold::strings
