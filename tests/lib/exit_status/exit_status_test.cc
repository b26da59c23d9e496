/*
 * Checks how process exit codes and signals are turned into text. Codes up to 0x7fffffff print in
 * decimal, codes with the top bit set print as lowercase hex with a 0x prefix, and signals print
 * their number.
 */
#include "lib/exit_status/exit_status.h"

#include <gtest/gtest.h>

namespace wrenfold::exit_status {
namespace {

TEST(ExitStatusText, DecimalUnlessTheTopBitIsSet) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {255, "exit code: 255"},
      {0x7fffffffu, "exit code: 2147483647"},
      {0x80000000u, "exit code: 0x80000000"},
      {0xc0000005u, "exit code: 0xc0000005"},
      {0xffffffffu, "exit code: 0xffffffff"},
  };
  // Streaming the code into the failure message shows which case failed.
  for (const Case& c : cases) EXPECT_EQ(exit_status_text(c.code), c.text) << c.code;
}

TEST(ExitStatusText, Signal) {
  EXPECT_EQ(signal_status_text(9), "signal: 9");
  EXPECT_EQ(signal_status_text(15), "signal: 15");
}

}  // namespace
}  // namespace wrenfold::exit_status
