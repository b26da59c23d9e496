#include "shell/access_rules.h"

#include "shell/command_table.h"

#include <gtest/gtest.h>

namespace wrenfold::shell {
namespace {

struct Case {
  const char* window;
  const char* url;
  const char* command;
  bool allowed;
};

TEST(AccessRules, DecideByWindowPageAndCommand) {
  const auto rules = default_access_rules();
  // The built-in origin has no port, so a URL with an explicit port such as :8080 does not match
  // it.
  const AssetOrigin assets{"wrenfold", "localhost"};
  const Case cases[] = {
      // The status page may call everything in the table.
      {"main", "wrenfold://localhost/", "restart_core", true},
      {"main", "wrenfold://localhost/?desktop_state=error&message=x", "check_update", true},
      {"main", "wrenfold://localhost/index.html", "event:emit", true},
      {"main", "wrenfold://localhost/", "not_a_command", false},
      {"main", "wrenfold://localhost/", "window_state", true},
      {"main", "wrenfold://localhost/", "path_folder", true},
      // The built-in origin is scheme, host and port together.
      {"main", "wrenfold://localhost:8080/", "restart_core", false},
      {"main", "http://localhost/", "restart_core", false},
      {"main", "http://localhost/", "window_state", false},
      {"main", "http://127.0.0.1:5173/", "window_state", false},
      {"main", "http://127.0.0.1:5173/", "path_folder", false},
      // The reader origin pattern: plain http on 127.0.0.1, any port and path.
      {"main", "http://127.0.0.1:5173/some/path", "app_version", true},
      {"main", "http://127.0.0.1:5173/some/path", "restart_core", false},
      {"main", "http://127.0.0.1:5173/", "check_update", true},
      {"main", "http://127.0.0.1:5173/", "update_status", true},
      {"main", "http://127.0.0.1:5173/", "cancel_update", true},
      {"main", "http://127.0.0.1:5173/", "event:listen", true},
      {"main", "http://127.0.0.1:5173/", "event:emit", false},
      {"main", "http://127.0.0.1/", "app_version", true},
      {"main", "http://127.1:9000/", "app_version", true},
      // Other hosts, schemes and windows match no rule.
      {"main", "http://localhost:5173/", "app_version", false},
      {"main", "https://127.0.0.1:5173/", "app_version", false},
      {"main", "http://127.0.0.2:5173/", "app_version", false},
      {"main", "http://[::1]:5173/", "app_version", false},
      {"main", "https://localhost/", "restart_core", false},
      {"main", "http://wrenfold.example/", "app_version", false},
      {"other", "wrenfold://localhost/", "app_version", false},
      {"main", "not a url", "app_version", false},
  };
  for (const auto& c : cases) {
    // The message names the failing case, because a single loop runs them all.
    EXPECT_EQ(is_call_allowed(rules, assets, c.window, c.url, c.command), c.allowed)
        << c.window << " " << c.url << " " << c.command;
  }
}

TEST(AccessRules, PermissionsAreNamedAfterTheirCommands) {
  // Underscores in a command name become hyphens behind an allow- or deny- prefix; kEventListen's
  // permission is plain allow-listen.
  EXPECT_EQ(allowing_permission("restart_core"), "allow-restart-core");
  EXPECT_EQ(denying_permission("app_version"), "deny-app-version");
  EXPECT_EQ(allowing_permission(kEventListen), "allow-listen");
}

}  // namespace
}  // namespace wrenfold::shell
