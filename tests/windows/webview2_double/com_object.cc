/*
 * These are the helpers shared by the double's COM objects. A method the double lacks is reported
 * through double_not_implemented, which always records a "not_implemented" entry and returns
 * E_NOTIMPL; it adds a violation when the call comes from a thread other than the engine's UI
 * thread. refused_by_variant decides whether the "refuse_interfaces" variant hides an interface,
 * directly or through an interface it derives from. The remaining functions convert between UTF-8
 * and UTF-16 and make CoTaskMemAlloc'ed copies for out parameters.
 */
#include "com_object.h"

#include <objbase.h>

#include <cstring>

namespace wrenfold::webview2_double {

HRESULT double_not_implemented(const char* method) {
  Engine& engine = Engine::get();
  // The thread check applies only once the engine knows its UI thread, that is, when ui_thread()
  // is non-zero.
  if (engine.ui_thread() && GetCurrentThreadId() != engine.ui_thread()) {
    engine.record().violation("engine call from another thread", {{"method", method}});
  }
  engine.record().add("not_implemented", {{"method", method}});
  return E_NOTIMPL;
}

bool refused_by_variant(const std::string& wanted) {
  // Without the variant, the list is empty and nothing is refused.
  nlohmann::json refused = Engine::get().variant("refuse_interfaces", nlohmann::json::array());
  // A runtime that lacks an interface lacks every later one made from it.
  for (const std::string& part : interface_lineage(wanted)) {
    for (const auto& name : refused) {
      if (name == part) return true;
    }
  }
  return false;
}

LPWSTR co_string(const std::wstring& text) {
  // The allocation adds one wchar_t so that the terminating NUL is copied too. If the allocation
  // fails, null is returned and nothing is copied.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // Two calls are made: the first measures the output length, the second fills a buffer of exactly
  // that length. An empty input returns early, because the length query would give 0.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

std::string narrow(LPCWSTR text) { return text ? narrow(std::wstring(text)) : std::string(); }

}  // namespace wrenfold::webview2_double
