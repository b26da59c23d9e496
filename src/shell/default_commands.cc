/*
 * Implements the default commands (window queries and actions, devtools, app identity and
 * well-known folders) from one static table keyed by name. Each entry states which argument it
 * takes and how it runs. The declarations for these commands are read off the same table, each one
 * local-only and checking its own arguments. A call looks up its name and has its arguments
 * checked against the entry's kind; window commands then run inside ShellAccess::with_window so
 * the window stays alive for the call.
 */
#include "shell/default_commands.h"

#include <algorithm>
#include <functional>
#include <map>

#include "lib/strings/path_text.h"
#include "platform/folders.h"
#include "services/data_folder.h"
#include "shell/shell_config.h"
#include "update/platform_key.h"

namespace wrenfold::shell {
namespace {

using nlohmann::json;
using webview::CommandResult;

// A command's arguments after checking: the window it acts on and the
// folder it names, where it takes them.
struct Arguments {
  // Set only while the command runs inside with_window; null otherwise.
  webview::Window* window = nullptr;
  // The window label, defaulting to the calling window's label.
  std::string label;
  // One of the names from folder_names(), once checked.
  std::string folder;
};

// The one argument a command accepts: none, "label" or "folder".
enum class Takes { nothing, window, folder };

struct Command {
  Takes takes;
  // Receives Arguments already checked for `takes`; a window command's run dereferences
  // args.window, so it may only run with a window set.
  std::function<CommandResult(const DefaultCommandTargets&, const Arguments&)> run;
};

const char* json_type(const json& value) {
  // The number kinds (integer, unsigned, float) reach the default branch, giving messages such as
  // "must be a string, not a number".
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

template <class T>
CommandResult to_result(Result<T> value, const std::function<json(const T&)>& shape) {
  if (!value) return std::unexpected(value.error());
  return shape(*value);
}

json size_json(const webview::PixelSize& size) { return json{{"width", size.width}, {"height", size.height}}; }
json position_json(const webview::PixelPosition& at) { return json{{"x", at.x}, {"y", at.y}}; }

// Shape: name, position {x, y}, size {width, height}, scale_factor, and work_area holding its own
// position and size.
json monitor_json(const webview::MonitorInfo& monitor) {
  return json{{"name", monitor.name},
              {"position", position_json(monitor.position)},
              {"size", size_json(monitor.size)},
              {"scale_factor", monitor.scale_factor},
              {"work_area", {{"position", position_json(monitor.work_position)}, {"size", size_json(monitor.work_size)}}}};
}

CommandResult path_result(std::optional<std::filesystem::path> path, const std::string& what) {
  // A folder the platform cannot supply, or an empty path, becomes an error such as "the pictures
  // folder is not known on this system".
  if (!path || path->empty()) return std::unexpected("the " + what + " folder is not known on this system");
  return json(strings::path_text(*path));
}

CommandResult folder(const std::string& name) {
  using platform::UserFolder;
  // data, log and temp come from the program's own folder functions; the other five names go
  // through the platform's user folders.
  if (name == "data") return path_result(services::data_folder(), name);
  if (name == "log") return path_result(services::core_log_folder(), name);
  if (name == "temp") return path_result(platform::temp_folder(), name);
  static const std::map<std::string, UserFolder> user = {{"home", UserFolder::home},
                                                         {"documents", UserFolder::documents},
                                                         {"downloads", UserFolder::downloads},
                                                         {"desktop", UserFolder::desktop},
                                                         {"pictures", UserFolder::pictures}};
  // at() throws for a name outside the map, so callers must pass only names already checked
  // against folder_names().
  return path_result(platform::user_folder(user.at(name)), name);
}

const std::vector<std::string_view>& folder_names() {
  // Must list exactly the names folder() handles; check_arguments refuses the rest, and its
  // messages spell out the same list.
  static const std::vector<std::string_view> names = {"data",      "log",     "home",     "documents",
                                                      "downloads", "desktop", "pictures", "temp"};
  return names;
}

const std::map<std::string_view, Command>& commands() {
  using W = webview::Window;
  // Wraps a Window member that returns a Result: an error passes through, and a value is shaped
  // into JSON by `shape`.
  auto on_window = [](auto query, auto shape) {
    return Command{Takes::window, [query, shape](const DefaultCommandTargets&, const Arguments& args) -> CommandResult {
                     auto value = std::invoke(query, *args.window);
                     if (!value) return std::unexpected(value.error());
                     return shape(*value);
                   }};
  };
  // For actions returning Status: success answers null.
  auto acting = [](auto action) {
    return Command{Takes::window, [action](const DefaultCommandTargets&, const Arguments& args) -> CommandResult {
                     Status done = action(*args.window);
                     if (!done) return std::unexpected(done.error());
                     return json(nullptr);
                   }};
  };
  // For commands that ignore arguments and the window and read only the targets.
  auto identity = [](std::function<json(const DefaultCommandTargets&)> value) {
    return Command{Takes::nothing,
                   [value](const DefaultCommandTargets& targets, const Arguments&) -> CommandResult { return value(targets); }};
  };
  // Built once; as a std::map it is ordered by name, which fixes the order of
  // default_command_declarations().
  static const std::map<std::string_view, Command> table = {
      {"window_inner_size", on_window(&W::inner_size, size_json)},
      {"window_outer_size", on_window(&W::outer_size, size_json)},
      {"window_inner_position", on_window(&W::inner_position, position_json)},
      {"window_outer_position", on_window(&W::outer_position, position_json)},
      {"window_state", on_window(&W::state,
                                 [](const webview::WindowState& state) {
                                   return json{{"visible", state.visible},
                                               {"focused", state.focused},
                                               {"maximized", state.maximized},
                                               {"minimized", state.minimized},
                                               {"fullscreen", state.fullscreen}};
                                 })},
      {"window_title", on_window(&W::title, [](const std::string& title) { return json(title); })},
      {"window_scale_factor", on_window(&W::scale_factor, [](double factor) { return json(factor); })},
      {"window_monitors", on_window(&W::monitors,
                                    [](const std::vector<webview::MonitorInfo>& all) {
                                      json list = json::array();
                                      for (const auto& monitor : all) list.push_back(monitor_json(monitor));
                                      return list;
                                    })},
      {"window_current_monitor", on_window(&W::current_monitor,
                                           [](const std::optional<webview::MonitorInfo>& monitor) {
                                             // Having no current monitor answers null rather than
                                             // an error.
                                             return monitor ? monitor_json(*monitor) : json(nullptr);
                                           })},
      {"window_toggle_maximize", acting([](W& window) { return window.toggle_maximize(); })},
      {"webview_open_devtools", acting([](W& window) { return window.set_devtools_open(true); })},
      {"webview_close_devtools", acting([](W& window) { return window.set_devtools_open(false); })},
      {"webview_is_devtools_open", on_window(&W::devtools_open, [](bool open) { return json(open); })},
      {"app_name", identity([](const DefaultCommandTargets& t) { return json(t.config.identity.product_name); })},
      {"app_identifier", identity([](const DefaultCommandTargets& t) { return json(t.config.identity.identifier); })},
      {"app_bundle_type", identity([](const DefaultCommandTargets&) {
         // Null when bundle_type_name gives nothing for this build's marker suffix.
         auto name = update::bundle_type_name(update::build_target().bundle_marker_suffix);
         return name ? json(*name) : json(nullptr);
       })},
      {"path_folder", Command{Takes::folder, [](const DefaultCommandTargets&, const Arguments& args) { return folder(args.folder); }}},
  };
  return table;
}

// Checks `arguments` for `name`; the window or folder they name.
Result<Arguments> check_arguments(const std::string& name, Takes takes, const webview::CommandCall& call) {
  const json& given = call.arguments;
  const std::string prefix = "command " + name + ": ";
  // Null counts as no arguments; any other non-object is refused, e.g. [1] gives "the arguments
  // must be an object, not an array".
  if (!given.is_null() && !given.is_object()) {
    return fail(prefix + "the arguments must be an object, not " + json_type(given));
  }
  std::vector<std::string> known;
  if (takes == Takes::window) known = {"label"};
  if (takes == Takes::folder) known = {"folder"};
  // Every key must be the one `takes` allows: window_title with {"x":1} fails with unknown
  // argument "x", while app_name with any key fails with "takes no arguments".
  if (given.is_object()) {
    for (const auto& [key, value] : given.items()) {
      if (std::ranges::find(known, key) == known.end()) {
        return fail(known.empty() ? prefix + "takes no arguments, but was given \"" + key + "\""
                                  : prefix + "unknown argument \"" + key + "\"");
      }
    }
  }
  Arguments args;
  if (takes == Takes::window) {
    // Without "label" the command acts on the window the call came from.
    std::string label = call.window_label;
    if (given.is_object() && given.contains("label")) {
      const json& value = given["label"];
      if (!value.is_string()) return fail(prefix + "argument \"label\" must be a string, not " + json_type(value));
      label = value.get<std::string>();
    }
    args.label = label;
  }
  if (takes == Takes::folder) {
    // Unlike "label", "folder" is required.
    if (!given.is_object() || !given.contains("folder")) {
      return fail(prefix + "missing argument \"folder\" (a string: data, log, home, documents, downloads, desktop, "
                           "pictures or temp)");
    }
    const json& value = given["folder"];
    if (!value.is_string()) return fail(prefix + "argument \"folder\" must be a string, not " + json_type(value));
    args.folder = value.get<std::string>();
    // A string outside the eight names, such as "music", is refused here, before folder() would
    // throw on it.
    if (std::ranges::find(folder_names(), args.folder) == folder_names().end()) {
      return fail(prefix + "unknown folder \"" + args.folder +
                  "\" (one of data, log, home, documents, downloads, desktop, pictures, temp)");
    }
  }
  return args;
}

}  // namespace

const std::vector<CommandDeclaration>& default_command_declarations() {
  static const std::vector<CommandDeclaration> declarations = [] {
    std::vector<CommandDeclaration> all;
    // Every table entry becomes a local-only declaration with checked_by_command, so the router
    // lets arguments through and check_arguments alone judges them.
    for (const auto& [name, command] : commands()) {
      all.push_back({std::string(name), {{PageScope::local}, ArgumentRule::checked_by_command}});
    }
    return all;
  }();
  return declarations;
}

webview::CommandResult run_default_command(const DefaultCommandTargets& targets, const webview::CommandCall& call) {
  auto found = commands().find(call.command);
  // A name outside the table gets the same message the router gives an unknown command.
  if (found == commands().end()) return std::unexpected("command " + call.command + " not found");
  auto args = check_arguments(call.command, found->second.takes, call);
  if (!args) return std::unexpected(args.error());
  // Commands that take nothing or a folder run directly, without touching the shell.
  if (found->second.takes != Takes::window) return found->second.run(targets, *args);
  // Preset to the missing-window error. It stays when the label names no window or the shell is
  // already closed, e.g. label "settings" with no such window.
  CommandResult result = std::unexpected("command " + call.command + ": no window is labelled \"" + args->label + "\"");
  targets.shell.with_window(args->label, [&](webview::Window& window) {
    // The pointer is valid only inside this callback, while with_shell keeps close() waiting.
    args->window = &window;
    result = found->second.run(targets, *args);
  });
  return result;
}

void register_default_commands(CommandRouter& router, const DefaultCommandTargets& targets) {
  for (const CommandDeclaration& declared : default_command_declarations()) {
    // Each handler copies `targets` and answers synchronously on the calling thread.
    router.add(declared, [targets](const webview::CommandCall& call, webview::CommandReply reply) {
      reply(run_default_command(targets, call));
    });
  }
}

}  // namespace wrenfold::shell
