/*
 * Checks that error text is the system's message followed by "(os error N)" for known,
 * out-of-range and negative codes, and that the last-error helpers read errno.
 */
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace wrenfold::platform {
namespace {

TEST(SystemErrorText, MessageThenCode) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EPIPE, "Broken pipe (os error 32)"},
      {ENOEXEC, "Exec format error (os error 8)"},
      {99999, "Unknown error 99999 (os error 99999)"},
      {-5, "Unknown error -5 (os error -5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(system_error_text(c.code), c.text);
}

TEST(SystemErrorText, LastErrorIsErrno) {
  errno = ENOTDIR;
  EXPECT_EQ(last_error_code(), ENOTDIR);
  // errno is set again so that the text check does not depend on anything the first assertion may
  // have left in errno.
  errno = ENOTDIR;
  EXPECT_EQ(last_system_error_text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace wrenfold::platform
