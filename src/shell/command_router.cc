#include "shell/command_router.h"

#include "core/stop_core.h"
#include "lib/url.h"
#include "shell/default_commands.h"
#include "shell/shell_config.h"
#include "update/update_commands.h"

namespace wrenfold::shell {
namespace {

template <class T>
platform::CommandResult to_command_result(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::json(*result);
}

bool is_known_command(std::string_view name) {
  static constexpr std::string_view kCommands[] = {"app_version", "restart_core", "check_update",
                                                   "update_status", "cancel_update",  kEventListen,
                                                   kEventUnlisten, kEventEmit};
  for (auto known : kCommands) {
    if (name == known) return true;
  }
  return is_default_command(name);
}

}  // namespace

bool CommandRouter::allowed(const std::string& window_label, const std::string& page_url,
                            std::string_view command) const {
  auto root = url::parse(app_.shell->asset_root_url());
  if (!root || !root->host) return false;
  return is_call_allowed(app_.config->access_rules, AssetOrigin{root->scheme, *root->host, root->port}, window_label,
                         page_url, command);
}

bool CommandRouter::may_listen(const std::string& window_label, const std::string& page_url) const {
  return allowed(window_label, page_url, kEventListen);
}

void CommandRouter::handle(const platform::CommandCall& call, platform::CommandReply reply) {
  const std::string& name = call.command;
  if (!is_known_command(name)) {
    reply(std::unexpected("command " + name + " not found"));
    return;
  }
  if (!allowed(call.window_label, call.page_url, name)) {
    reply(std::unexpected("command " + name + " not allowed on this page"));
    return;
  }
  if (is_default_command(name)) {
    reply(run_default_command(app_, call));
    return;
  }
  const bool page_command = name != kEventListen && name != kEventUnlisten && name != kEventEmit;
  if (page_command && !call.arguments.is_null() && !call.arguments.empty()) {
    reply(std::unexpected("command " + name + " takes no arguments"));
    return;
  }
  if (name == kEventListen || name == kEventUnlisten) {
    reply(nlohmann::json(nullptr));
    return;
  }
  if (name == kEventEmit) {
    const auto& event = call.arguments.is_object() ? call.arguments.value("event", nlohmann::json()) : nlohmann::json();
    if (!event.is_string()) {
      reply(std::unexpected(std::string("event:emit needs an event name")));
      return;
    }
    app_.shell->emit(event.get<std::string>(), call.arguments.value("payload", nlohmann::json()));
    reply(nlohmann::json(nullptr));
    return;
  }
  if (name == "check_update") {
    update::check_update(app_, call.page_url, [reply](Result<std::string> result) {
      reply(to_command_result(std::move(result)));
    });
    return;
  }
  commands_.post([this, name, page_url = call.page_url, reply] {
    if (name == "app_version") {
      reply(nlohmann::json(app_.config->identity.version));
    } else if (name == "restart_core") {
      reply(to_command_result(core::restart_core(app_, page_url)));
    } else if (name == "update_status") {
      reply(to_command_result(update::update_status(app_, page_url)));
    } else if (name == "cancel_update") {
      reply(to_command_result(update::cancel_update(app_, page_url)));
    }
  });
}

}  // namespace wrenfold::shell
