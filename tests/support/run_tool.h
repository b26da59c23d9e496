// Runs an outside tool (minisign, curl, openssl) for a test or benchmark.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.h"

namespace wrenfold::testing {

// Runs `argv` (program path first) with standard input and output on
// /dev/null and standard error in `error_log`, and waits for it. Error: the
// tool could not start, or it failed; the text then holds its error log.
Status run_tool(const std::vector<std::string>& argv, const std::filesystem::path& error_log = "/dev/null");

}  // namespace wrenfold::testing
