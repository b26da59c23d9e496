// The kernel object names of the single instance (internal to the Windows
// backend; tests use them).
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::platform::windows {

// Both names carry the application identifier and the user's SID text, so
// that every user has objects of their own.
std::wstring instance_mutex_name(std::string_view app_id, std::string_view user_sid);
std::wstring instance_pipe_name(std::string_view app_id, std::string_view user_sid);

}  // namespace wrenfold::platform::windows
