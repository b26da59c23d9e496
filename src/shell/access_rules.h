// Which page may call which command: every call from a page is checked
// against these rules before the command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::shell {

// Which pages a rule covers.
enum class PageScope {
  local,   // pages from the built-in asset origin
  reader,  // the reader origin pattern http://127.0.0.1:*/* (any port, any path)
};

struct AccessRule {
  std::string name;
  std::string window;  // window label
  PageScope pages;
  std::set<std::string> permissions;  // allowing permissions
};

// Event subscription and emission go through the same rules under these
// command names.
inline constexpr const char* kEventListen = "event:listen";
inline constexpr const char* kEventUnlisten = "event:unlisten";
inline constexpr const char* kEventEmit = "event:emit";

// "allow-restart-core" for "restart_core"; "allow-listen" for "event:listen".
std::string allowing_permission(std::string_view command);
// "deny-restart-core" for "restart_core".
std::string denying_permission(std::string_view command);

// What a command declares about itself where it is registered: the pages
// that may call it (in window "main") and who checks its arguments.
enum class ArgumentRule {
  none,                // the router refuses a call that passes any
  checked_by_command,  // the command reads and checks its own
};

struct CommandRules {
  std::vector<PageScope> pages;
  ArgumentRule arguments = ArgumentRule::none;
};

struct CommandDeclaration {
  std::string name;
  CommandRules rules;
};

// The access rules the declarations make: for each page scope, a rule for
// window "main" ("local" for the built-in origin, "reader" for the reader
// origin) allowing every command that declares that scope.
std::vector<AccessRule> access_rules_for(const std::vector<CommandDeclaration>& declarations);

// The built-in asset origin as the rules see it.
struct AssetOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // none: the scheme's default or no port
};

// True when some rule for `window_label` covers `page_url` and allows
// `command`. A URL that does not parse matches no rule.
bool is_call_allowed(const std::vector<AccessRule>& rules, const AssetOrigin& assets,
                     const std::string& window_label, const std::string& page_url,
                     std::string_view command);

}  // namespace wrenfold::shell
