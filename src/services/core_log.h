// The core log: one file in the data folder that receives every line the
// shell writes about itself and every line the reader core prints.
//
// Lines read "[<unix seconds>] <message>\n". The file rotates by size: once
// it has reached 5 MiB, the next line first moves core.log to core.log.1
// (and .1 to .2, .2 to .3) and starts a fresh core.log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::services {

inline constexpr std::uint64_t kCoreLogRotateBytes = 5 * 1024 * 1024;

// Creates the logs folder and (re)opens core.log for appending; the open
// file becomes the process-wide log sink. Called first by every core
// launch. Errors: "create data dir: {}", "open core log: {}".
Status open_core_log();

// Appends one line. Does nothing before the first open_core_log of the
// process; never reports a failure.
void append_core_log(std::string_view message);

// Appends one line whose message is `prefix` followed by `text` with every
// occurrence of `secret` (left to right, without overlap) written as `mask`.
// Nothing is copied: the pieces go to the file in one gathering write
// (several for a text with very many occurrences), all under the log's
// lock. An empty `secret` hides nothing.
void append_core_log_masked(std::string_view prefix, std::string_view text, std::string_view secret,
                            std::string_view mask);

// The line as written for `message` at `unix_seconds` (negative = 0).
std::string format_core_log_line(std::int64_t unix_seconds, std::string_view message);

}  // namespace wrenfold::services
