// The system's own text for a Windows error or HRESULT code, in UTF-8,
// without the line break it ends in; empty when the system has none.
#pragma once

#include <windows.h>

#include <string>

namespace wrenfold::platform::windows {

std::string system_message(DWORD code);

}  // namespace wrenfold::platform::windows
