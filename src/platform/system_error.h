// The operating system's text for an error code: "<message> (os error N)".
#pragma once

#include <string>

namespace wrenfold::platform {

// The system's message for `code`, then " (os error ", the code, ")".
std::string system_error_text(int code);

// The calling thread's last system error code (errno, GetLastError).
int last_error_code();

// system_error_text(last_error_code()).
inline std::string last_system_error_text() { return system_error_text(last_error_code()); }

}  // namespace wrenfold::platform
