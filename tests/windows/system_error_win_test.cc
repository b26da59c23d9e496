// The system's error texts and thread stacks on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "platform/system_error.h"
#include "platform/thread.h"

namespace wrenfold::platform {
namespace {

// The wording is the system's (Wine's differs from Windows'); the form is
// ours: one line of text, then " (os error N)".
TEST(SystemErrorTextWin, SystemMessageThenCode) {
  const std::regex form(R"([^\r\n]*[^\r\n .] ?\.? \(os error [0-9]+\))");
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_BROKEN_PIPE,
                   ERROR_ALREADY_EXISTS, ERROR_PIPE_BUSY}) {
    const std::string text = system_error_text(code);
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")")) << text;
    EXPECT_FALSE(text.starts_with("Unknown error")) << text;
  }
  EXPECT_NE(system_error_text(ERROR_FILE_NOT_FOUND), system_error_text(ERROR_ACCESS_DENIED));
}

TEST(SystemErrorTextWin, CodesWithoutAMessage) {
  EXPECT_EQ(system_error_text(0x3FFFFF01), "Unknown error 1073741569 (os error 1073741569)");
}

TEST(SystemErrorTextWin, LastErrorIsGetLastError) {
  SetLastError(ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(last_error_code(), ERROR_PATH_NOT_FOUND);
  SetLastError(ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(last_system_error_text(), system_error_text(ERROR_PATH_NOT_FOUND));
}

// The configuration is built on a thread with an 8 MiB stack: the size is
// the reservation, so deep use of it works.
TEST(ThreadWin, RunsOnAThreadWithTheAskedStack) {
  DWORD worker = 0;
  std::size_t used = 0;
  auto ran = run_on_thread_with_stack(8u << 20, [&] {
    worker = GetCurrentThreadId();
    volatile char big[6u << 20];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    used = sizeof big + static_cast<std::size_t>(big[0]);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(worker, GetCurrentThreadId());
  EXPECT_EQ(used, (6u << 20) + 1);
}

}  // namespace
}  // namespace wrenfold::platform
