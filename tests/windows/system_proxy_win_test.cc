// The system proxy on Windows: the Internet settings' proxy lists, and the
// real settings read through WinHTTP.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/system_proxy.h"
#include "platform/windows/proxy_settings.h"

namespace wrenfold::platform {
namespace {

TEST(ProxySettingsWin, ProxyListEntriesBySchemeWithTheUntypedOneAsDefault) {
  struct Case {
    const char* list;
    const char* scheme;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"proxy.example:8080", "https", "http://proxy.example:8080"},
      {"proxy.example:8080", "http", "http://proxy.example:8080"},
      {"http=web:80;https=secure:443", "https", "http://secure:443"},
      {"http=web:80;https=secure:443", "http", "http://web:80"},
      {"HTTPS=secure:443 http=web:80", "https", "http://secure:443"},
      {"http=web:80", "https", std::nullopt},
      {"ftp=f:21;fallback:3128", "https", "http://fallback:3128"},
      {"https=http://secure:443", "https", "http://secure:443"},
      {"socks=s:1080", "https", std::nullopt},
      {"", "https", std::nullopt},
      {" ; ;", "https", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows::proxy_from_list(c.list, c.scheme), c.expected) << c.list << " " << c.scheme;
}

// "<local>" takes only host names without a dot, so "intranet" is bypassed but "[::1]" and
// "updates.example.com" are not; "*." needs at least one more label in front, matching ignores
// case, and an entry written as a URL is matched by its host.
TEST(ProxySettingsWin, BypassList) {
  struct Case {
    const char* list;
    const char* host;
    bool bypassed;
  };
  const Case cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "updates.example.com", false},
      {"<local>", "[::1]", false},
      {"*.internal.test", "a.internal.test", true},
      {"*.internal.test", "internal.test", false},
      {"*.INTERNAL.test", "B.Internal.Test", true},
      {"127.0.0.1;localhost", "127.0.0.1", true},
      {"10.*", "10.1.2.3", true},
      {"https://updates.example.com:443", "updates.example.com", true},
      {"updates.example.com", "evil-updates.example.com", false},
      {"", "anything", false},
  };
  for (const Case& c : cases) EXPECT_EQ(windows::bypasses_proxy(c.list, c.host), c.bypassed) << c.list << " " << c.host;
}

// Writes the user's connection settings as the Internet settings dialog
// keeps them, and puts the old ones back afterwards.
class ConnectionSettings {
 public:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

  // Sizes the old value with a null buffer, then reads it into old_; if the value is absent, had_
  // stays false and the destructor deletes whatever the test wrote.
  ConnectionSettings() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      had_ = RegQueryValueExW(key_, kValue, nullptr, nullptr, old_.data(), &size) == ERROR_SUCCESS;
    }
  }
  ~ConnectionSettings() {
    if (had_) {
      RegSetValueExW(key_, kValue, 0, REG_BINARY, old_.data(), static_cast<DWORD>(old_.size()));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }

  // flags: 1 direct, 2 named proxy, 4 auto-config script, 8 auto-detect.
  bool write(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& script) {
    std::vector<BYTE> blob;
    auto put_dword = [&](DWORD value) {
      // Each DWORD goes in least significant byte first, so flags 1 | 2 become 03 00 00 00.
      for (int k = 0; k < 4; ++k) blob.push_back(static_cast<BYTE>(value >> (8 * k)));
    };
    // A string is its byte length as such a DWORD followed by its bytes, with no terminator: "a:1"
    // is 03 00 00 00 61 3A 31.
    auto put_text = [&](const std::string& text) {
      put_dword(static_cast<DWORD>(text.size()));
      blob.insert(blob.end(), text.begin(), text.end());
    };
    put_dword(0x46);
    // counter_ starts at 100, so writes carry 101, 102 and so on, and each blob differs from the
    // previous one even when the settings repeat.
    put_dword(++counter_);
    put_dword(flags);
    put_text(proxy);
    put_text(bypass);
    put_text(script);
    blob.resize(blob.size() + 32, 0);
    return RegSetValueExW(key_, kValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
  std::vector<BYTE> old_;
  bool had_ = false;
  DWORD counter_ = 100;
};

TEST(SystemProxyWin, ReadsTheUsersInternetSettings) {
  ConnectionSettings settings;
  // Flags 1 | 2 turn the named proxy on; an empty string means the URL's host is bypassed and goes
  // direct, while std::nullopt further down means the system names no proxy at all.
  ASSERT_TRUE(settings.write(1 | 2, "proxy.test:3128", "<local>;*.internal.test", ""));
  EXPECT_EQ(system_proxy_for("https://updates.example.com/latest.json"), "http://proxy.test:3128");
  EXPECT_EQ(system_proxy_for("https://mirror.internal.test/latest.json"), "");
  EXPECT_EQ(system_proxy_for("https://intranet/latest.json"), "");

  // With a per-scheme list, the https URL picks the https entry, not the http one.
  ASSERT_TRUE(settings.write(1 | 2, "http=web.test:80;https=secure.test:8443", "", ""));
  EXPECT_EQ(system_proxy_for("https://updates.example.com/latest.json"), "http://secure.test:8443");

  // Proxy turned off: the system names none.
  ASSERT_TRUE(settings.write(1, "proxy.test:3128", "", ""));
  // Flag 1 alone leaves the proxy text stored but unused, and a string that does not parse as a
  // URL likewise yields no proxy.
  EXPECT_EQ(system_proxy_for("https://updates.example.com/latest.json"), std::nullopt);
  EXPECT_EQ(system_proxy_for("not a url"), std::nullopt);
}

}  // namespace
}  // namespace wrenfold::platform
