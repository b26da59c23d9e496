// The shell's built-in configuration: identity, the one window, the access
// rules and the update settings. Fixed when the program is built; nothing
// is read from a file or changed at run time.
#pragma once

#include <string>
#include <vector>

#include "lib/result.h"
#include "webview/webview_shell.h"
#include "shell/access_rules.h"
#include "update/settings.h"

namespace wrenfold::shell {

// The product's identifier: the single-instance name, the desktop's
// application id, the app_identifier command's answer.
inline constexpr const char* kAppIdentifier = "com.harlowmede.wrenfoldreader";

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::vector<std::string> authors;
};

struct ShellConfig {
  Identity identity;
  webview::WindowSettings window;
  std::vector<AccessRule> access_rules;
  update::UpdateSettings update;
};

// Builds the configuration from the values compiled into the program.
// Fails when the compiled-in update settings are invalid.
Result<ShellConfig> materialise_config();

}  // namespace wrenfold::shell
