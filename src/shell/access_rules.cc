/*
 * Turns command declarations into per-window access rules and answers whether a page may call a
 * command. Each command maps to an allow-<kebab name> permission, and a call passes when some rule
 * for its window covers the page's origin and holds that permission.
 */
#include "shell/access_rules.h"

#include <algorithm>

#include "lib/url/url.h"

namespace wrenfold::shell {
namespace {

// Drops everything up to the last colon and turns underscores into hyphens: "window_inner_size"
// gives "window-inner-size".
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
  // Reached only for a value outside the two enumerators.
  return false;
}

}  // namespace

std::string allowing_permission(std::string_view command) { return "allow-" + kebab(command); }
std::string denying_permission(std::string_view command) { return "deny-" + kebab(command); }

std::vector<AccessRule> access_rules_for(const std::vector<CommandDeclaration>& declarations) {
  std::vector<AccessRule> rules;
  // Always yields two rules, local first and then reader, both for window main; a scope that no
  // command declares still gets a rule, with no permissions.
  for (auto [name, scope] : {std::pair{"local", PageScope::local}, std::pair{"reader", PageScope::reader}}) {
    AccessRule rule{name, "main", scope, {}};
    for (const CommandDeclaration& declared : declarations) {
      if (std::ranges::find(declared.rules.pages, scope) != declared.rules.pages.end()) {
        rule.permissions.insert(allowing_permission(declared.name));
      }
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

bool is_call_allowed(const std::vector<AccessRule>& rules, const AssetOrigin& assets,
                     const std::string& window_label, const std::string& page_url,
                     std::string_view command) {
  auto page = url::parse(page_url);
  if (!page) return false;
  const std::string permission = allowing_permission(command);
  // Rules only ever allow: the first rule matching window, page and permission grants the call,
  // and no match refuses it.
  for (const auto& rule : rules) {
    if (rule.window == window_label && page_in_scope(rule.pages, *page, assets) &&
        rule.permissions.contains(permission)) {
      return true;
    }
  }
  return false;
}

}  // namespace wrenfold::shell
