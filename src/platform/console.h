// Text for the person who started the program from a command line.
#pragma once

#include <string_view>

#include "lib/result.h"

namespace wrenfold::platform {

// Writes `text` (UTF-8) to the program's standard output and flushes it.
// On Windows the shell is a GUI program with no console of its own: the
// text goes to the standard output it was handed (a pipe or a file) or,
// when it has none, to the console of the process that started it. Error:
// there is nowhere to write, or the write failed.
Status write_to_caller(std::string_view text);

}  // namespace wrenfold::platform
