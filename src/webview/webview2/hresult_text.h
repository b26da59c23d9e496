// HRESULTs as the Windows documentation writes them: "0x80070002", eight
// hexadecimal digits, never a negative decimal.
#pragma once

#include <windows.h>

#include <string>

namespace wrenfold::webview::webview2 {

// "0x80070002".
std::string hresult_code(HRESULT result);

// The system's message for `result` (when it has one), then " (HRESULT
// 0x80070002)"; without a message just "HRESULT 0x80070002".
std::string hresult_text(HRESULT result);

}  // namespace wrenfold::webview::webview2
