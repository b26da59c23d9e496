// --help and --version: answered before anything else starts, so that
// asking neither claims the single instance nor creates the data folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::app {

// The text to print when `args` (the program path first) hold --help or
// --version: for the first of them, the usage or "wrenfold-reader
// <version>". Nothing when neither is there: the program starts.
std::optional<std::string> help_or_version_text(const std::vector<std::string>& args, std::string_view version);

}  // namespace wrenfold::app
