/*
 * Formats how a process ended for logs and status texts.
 */
#include "lib/exit_status/exit_status.h"

#include <charconv>

namespace wrenfold::exit_status {

std::string exit_status_text(std::uint32_t code) {
  char digits[16];
  const bool hex = (code & 0x80000000u) != 0;
  // 16 characters hold the longest case, 10 decimal or 8 hex digits; 0xc0000005 prints as hex.
  auto end = std::to_chars(digits, digits + sizeof digits, code, hex ? 16 : 10).ptr;
  return std::string(hex ? "exit code: 0x" : "exit code: ") + std::string(digits, end);
}

std::string signal_status_text(int signal) { return "signal: " + std::to_string(signal); }

}  // namespace wrenfold::exit_status
