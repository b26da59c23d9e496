#include "shell/access_rules.h"

#include "lib/url.h"
#include "shell/default_commands.h"

namespace wrenfold::shell {
namespace {

std::string kebab(std::string_view command) {
  if (auto colon = command.rfind(':'); colon != std::string_view::npos) {
    command.remove_prefix(colon + 1);
  }
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

bool page_in_scope(PageScope scope, const url::Url& page, const AssetOrigin& assets) {
  switch (scope) {
    case PageScope::local:
      // The whole origin: scheme, host and port.
      return page.scheme == assets.scheme && page.host && *page.host == assets.host && page.port == assets.port;
    case PageScope::reader:
      // http://127.0.0.1:*/* : scheme http, host exactly 127.0.0.1, any port and path.
      return page.scheme == "http" && page.host && *page.host == "127.0.0.1";
  }
  return false;
}

}  // namespace

std::string allowing_permission(std::string_view command) { return "allow-" + kebab(command); }
std::string denying_permission(std::string_view command) { return "deny-" + kebab(command); }

std::vector<AccessRule> default_access_rules() {
  auto allow = [](std::initializer_list<std::string_view> commands) {
    std::set<std::string> set;
    for (auto c : commands) set.insert(allowing_permission(c));
    return set;
  };
  return {
      AccessRule{"local", "main", PageScope::local, [&] {
                   auto local = allow({"app_version", "cancel_update", "check_update", "restart_core",
                                       "update_status", kEventListen, kEventUnlisten, kEventEmit});
                   for (auto name : default_command_names()) local.insert(allowing_permission(name));
                   return local;
                 }()},
      AccessRule{"reader", "main", PageScope::reader,
                 allow({"app_version", "check_update", "update_status", "cancel_update", kEventListen,
                        kEventUnlisten})},
  };
}

bool is_call_allowed(const std::vector<AccessRule>& rules, const AssetOrigin& assets,
                     const std::string& window_label, const std::string& page_url,
                     std::string_view command) {
  auto page = url::parse(page_url);
  if (!page) return false;
  const std::string permission = allowing_permission(command);
  for (const auto& rule : rules) {
    if (rule.window == window_label && page_in_scope(rule.pages, *page, assets) &&
        rule.permissions.contains(permission)) {
      return true;
    }
  }
  return false;
}

}  // namespace wrenfold::shell
