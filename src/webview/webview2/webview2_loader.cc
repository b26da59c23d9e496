/*
 * Finds WebView2Loader.dll in the executable's folder, loads it by its full path and looks up its
 * two entry points, then asks its version function whether a runtime is installed. A
 * WebView2Loader filled in by load_webview2_loader is needed before runtime_available is called,
 * since that calls through its pointer.
 */
#include "webview/webview2/webview2_loader.h"

#include <string>

#include "platform/system_error.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_utf8;
using platform::last_system_error_text;

Result<WebView2Loader> load_webview2_loader() {
  std::wstring path(MAX_PATH, L'\0');
  // The buffer doubles until the path fits: a result equal to the buffer size means truncation, so
  // 260 characters in a 260-character buffer retries with 520.
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail("cannot read the program's path: " + last_system_error_text());
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Cuts after the last backslash, keeping the folder and its separator.
  path.erase(path.find_last_of(L'\\') + 1);
  path += kLoaderFileName;

  WebView2Loader loader;
  loader.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader.module) return fail("cannot load " + to_utf8(path) + ": " + last_system_error_text());
  loader.create_environment = reinterpret_cast<CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader.module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.browser_version = reinterpret_cast<BrowserVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader.module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.create_environment || !loader.browser_version) {
    return fail(to_utf8(path) + " is not a usable WebView2 loader: " + last_system_error_text());
  }
  return loader;
}

bool is_runtime_missing(HRESULT result) {
  // The documented codes of environment creation (and of the browser
  // version) for "no runtime": none installed, or the one in use was
  // uninstalled. ERROR_PATH_NOT_FOUND is not one of them.
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

bool runtime_available(const WebView2Loader& loader) {
  LPWSTR version = nullptr;
  HRESULT result = loader.browser_version(nullptr, &version);
  // A successful call with a null or empty version string still counts as no runtime.
  bool found = SUCCEEDED(result) && version && *version;
  if (version) CoTaskMemFree(version);
  return found;
}

}  // namespace wrenfold::webview::webview2
