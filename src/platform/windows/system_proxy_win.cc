/*
 * Finds the proxy Windows would use for a URL. system_proxy_for reads the current user's proxy
 * settings and first asks script_proxy to run the auto-config script or auto-detection. Only when
 * that gives no answer does it use the manual proxy list and its bypass list. Results have three
 * forms: nothing (no answer from the system), an empty string (go direct) or the chosen proxy.
 * Each string WinHTTP hands out is wrapped in a GlobalText, so it is freed on every return path.
 */
#include <windows.h>
#include <winhttp.h>

#include "platform/system_proxy.h"
#include "lib/url/url.h"
#include "platform/windows/proxy_settings.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform {

namespace {

// Frees what WinHTTP hands out with GlobalFree.
struct GlobalText {
  wchar_t* text = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text != nullptr) GlobalFree(text);
  }
  std::string utf8() const { return text != nullptr ? windows::to_utf8(text) : std::string(); }
  bool empty() const { return text == nullptr || *text == L'\0'; }
};

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// The answer of an auto-config script (or of auto-detection) for `url`;
// nothing when it gives none.
std::optional<std::string> script_proxy(const std::string& url, const std::string& scheme, const std::string& host,
                                        const GlobalText& config_url, bool auto_detect) {
  // The session that fetches and runs the script is opened with no proxy of its own.
  InternetHandle session(WinHttpOpen(L"wrenfold-reader", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  // A configured script URL is used in preference to auto-detection; with neither there is nothing
  // to ask.
  if (!config_url.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = config_url.text;
  } else if (auto_detect) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    return std::nullopt;
  }
  options.fAutoLogonIfChallenged = TRUE;
  const std::wstring wide_url = windows::to_wide(url);
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session.handle, wide_url.c_str(), &options, &info)) return std::nullopt;
  GlobalText proxy, bypass;
  proxy.text = info.lpszProxy;
  bypass.text = info.lpszProxyBypass;
  // Anything but a named proxy, or a named proxy with empty text, is a direct answer. It is given
  // as the empty string rather than nothing, so the caller does not fall back to the manual
  // settings.
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.empty()) return std::string();  // DIRECT
  if (!bypass.empty() && windows::bypasses_proxy(bypass.utf8(), host)) return std::string();
  // A proxy list with no entry for this scheme also means going direct.
  return windows::proxy_from_list(proxy.utf8(), scheme).value_or(std::string());
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed) return std::nullopt;
  const std::string host = parsed->host.value_or("");

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
  GlobalText config_url, proxy, bypass;
  config_url.text = settings.lpszAutoConfigUrl;
  proxy.text = settings.lpszProxy;
  bypass.text = settings.lpszProxyBypass;

  if (!config_url.empty() || settings.fAutoDetect) {
    if (auto scripted = script_proxy(url, parsed->scheme, host, config_url, settings.fAutoDetect)) return scripted;
    // No answer from the script: the manual settings below still apply.
  }
  // Neither the script nor the manual settings give a proxy, so the answer is nothing.
  if (proxy.empty()) return std::nullopt;
  if (!bypass.empty() && windows::bypasses_proxy(bypass.utf8(), host)) return std::string();
  return windows::proxy_from_list(proxy.utf8(), parsed->scheme).value_or(std::string());
}

}  // namespace wrenfold::platform
