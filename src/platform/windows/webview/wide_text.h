// UTF-8 inside the program, UTF-16 at the Win32 and WebView2 seam.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace wrenfold::platform::win {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// Takes a string WebView2 allocated with CoTaskMemAlloc: its UTF-8 form,
// and frees it. Null is the empty text.
std::string take_co_string(LPWSTR text);

}  // namespace wrenfold::platform::win
