#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace wrenfold::platform {

namespace {

// strerror_r comes in two shapes; the GNU one returns the message (which may
// be a static string), the XSI one fills the buffer and returns a status.
[[maybe_unused]] const char* message_of(char* result, const char* /*buffer*/) { return result; }
[[maybe_unused]] const char* message_of(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

}  // namespace

std::string system_error_text(int code) {
  char buffer[256] = {};
  const char* message = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  const std::string number = std::to_string(code);
  if (message == nullptr || *message == '\0') return "Unknown error " + number + " (os error " + number + ")";
  return std::string(message) + " (os error " + number + ")";
}

int last_error_code() { return errno; }

}  // namespace wrenfold::platform
