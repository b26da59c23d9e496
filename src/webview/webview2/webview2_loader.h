// WebView2Loader.dll, shipped beside the executable and loaded from there by
// its full path (never from the search path), and the WebView2 Runtime it
// finds.
#pragma once

#include <windows.h>

#include <string>

#include "WebView2.h"
#include "lib/result.h"

namespace wrenfold::webview::webview2 {

inline constexpr const wchar_t* kLoaderFileName = L"WebView2Loader.dll";

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                           ICoreWebView2EnvironmentOptions* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

struct WebView2Loader {
  HMODULE module = nullptr;  // stays loaded for the life of the process
  CreateEnvironmentFunction create_environment = nullptr;
  BrowserVersionFunction browser_version = nullptr;
};

// Loads the DLL from the executable's folder. Error: what is wrong with the
// installation (the DLL missing or unusable), with the system's error text.
Result<WebView2Loader> load_webview2_loader();

// Whether an HRESULT of the loader means that no WebView2 Runtime is
// available to this user: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (none
// found) or HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED) (the runtime in
// use was uninstalled), the codes the documentation names.
bool is_runtime_missing(HRESULT result);

// True when the loader finds an installed WebView2 Runtime for this user.
bool runtime_available(const WebView2Loader& loader);

}  // namespace wrenfold::webview::webview2
