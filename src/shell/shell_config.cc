/*
 * Fills one ShellConfig from constants compiled into the program and from the update settings
 * reader, which is the only step that can fail.
 */
#include "shell/shell_config.h"

#include "build_settings.h"
#include "shell/command_table.h"

namespace wrenfold::shell {

Result<ShellConfig> materialise_config() {
  ShellConfig config;
  config.identity = Identity{
      .product_name = "Wrenfold Reader",
      .version = build::kVersion,
      .identifier = kAppIdentifier,
      .package_name = "wrenfold-reader-desktop",
      .package_description = "Wrenfold Reader desktop shell (packaging spike)",
      .authors = {},
  };
  config.window = webview::WindowSettings{
      .label = "main",
      .title = "Wrenfold Reader",
      .width = 1440,
      .height = 1000,
      .visible = false,
      .first_path = "index.html",
  };
  config.access_rules = default_access_rules();
  auto update = update::read_update_settings();
  // An invalid compiled-in update setting fails the whole configuration; main then prints the
  // reason and exits with 101.
  if (!update) return fail(update.error());
  config.update = std::move(*update);
  return config;
}

}  // namespace wrenfold::shell
