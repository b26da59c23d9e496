/*
 * Writes text to standard output and flushes it at once, failing with the C library's error text
 * if either step falls short.
 */
#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace wrenfold::platform {

Status write_to_caller(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace wrenfold::platform
