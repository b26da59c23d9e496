// The default command set through the command table: what the status page
// gets, what the reader page is refused, and how arguments are checked.
#include "shell/default_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>

#include "services/shell_access.h"
#include "shell/command_router.h"
#include "shell/command_table.h"
#include "shell/shell_config.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"

namespace wrenfold::shell {
namespace {

using nlohmann::json;

// A status-page URL on the built-in origin; its query string does not affect the origin match.
constexpr const char* kStatusPage = "wrenfold://localhost/?desktop_state=error&message=x";
constexpr const char* kReaderPage = "http://127.0.0.1:5173/?token=abc";

// A command's declaration in the shell's table.
const CommandDeclaration& declared(std::string_view name) {
  // The lookup is by the declaration's name member; callers pass only names that the table
  // declares.
  return *std::ranges::find(command_declarations(), name, &CommandDeclaration::name);
}

class DefaultCommandsTest : public ::testing::Test {
 protected:
  DefaultCommandsTest() {
    // The user's folders as the desktop names them.
    std::filesystem::create_directories(folder / "config");
    // $HOME in these lines resolves against the HOME set below, and an absolute path is taken as
    // it stands, giving home/Papers and /srv/pictures.
    std::ofstream(folder / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n"
           "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_PICTURES_DIR=\"/srv/pictures\"\n";
    std::filesystem::create_directories(folder / "tmp");
    // Each variable, or the fact that it is absent, is saved so the destructor can put back the
    // environment these tests change.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
    ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    // The name, version and identifier are what app_name, app_version and app_identifier must
    // report.
    config.identity = Identity{"Wrenfold Reader", "0.4.9", "com.harlowmede.wrenfoldreader", "", "", {}};
    config.access_rules = default_access_rules();
    // The access is opened so that the window commands reach the FakeShell's window.
    access.open(shell);
    // This registers the default set; app_version and the page commands are not in it and are
    // added by hand below.
    register_default_commands(router, DefaultCommandTargets{config, access});
    // app_version answers with the configured version, "0.4.9".
    router.add(declared("app_version"), [this](const webview::CommandCall&, webview::CommandReply reply) {
      reply(nlohmann::json(config.identity.version));
    });
    // The other page commands, as stand-ins: the router's own checks are
    // what these tests look at.
    for (const char* name : {"restart_core", "check_update", "update_status", "cancel_update"}) {
      router.add(declared(name), [](const webview::CommandCall&, webview::CommandReply reply) { reply(nlohmann::json(nullptr)); });
    }
  }
  ~DefaultCommandsTest() override {
    // The access is closed before the environment is restored, so no call reaches the shell during
    // teardown.
    access.close();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // One call through the command table, as a page would make it.
  webview::CommandResult call(const std::string& page, const std::string& command, json args = nullptr) {
    // The router answers through a callback, and the promise turns that into a blocking call. A
    // second reply would make set_value throw.
    std::promise<webview::CommandResult> answer;
    // Every call comes from window "main" with the given page URL.
    router.handle(webview::CommandCall{command, "main", page, std::move(args)},
                  [&](webview::CommandResult result) { answer.set_value(std::move(result)); });
    return answer.get_future().get();
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  testing::TempFolder folder;
  testing::FakeShell shell;
  ShellConfig config;
  services::ShellAccess access;
  // The router uses the default rules and the same access as the commands it routes.
  CommandRouter router{default_access_rules(), access};
};

TEST_F(DefaultCommandsTest, TheStatusPageGetsEachCommandAndTheReaderPageNone) {
  const std::string home = (folder / "home").string();
  // The work area starts 64 pixels down, so its height is 1800 − 64 = 1736.
  const json monitor = {{"name", "TEST-1"},
                        {"position", {{"x", 0}, {"y", 0}}},
                        {"size", {{"width", 2880}, {"height", 1800}}},
                        {"scale_factor", 2.0},
                        {"work_area", {{"position", {{"x", 0}, {"y", 64}}}, {"size", {{"width", 2880}, {"height", 1736}}}}}};
  struct Case {
    const char* command;
    json args;
    json value;  // what the status page gets
  };
  // The outer size and position enclose the inner ones: 2 pixels wider and 30 taller, starting 1
  // to the left and 28 higher.
  const Case cases[] = {
      {"window_inner_size", nullptr, {{"width", 1440}, {"height", 1000}}},
      {"window_outer_size", {{"label", "main"}}, {{"width", 1442}, {"height", 1030}}},
      {"window_inner_position", nullptr, {{"x", 11}, {"y", 38}}},
      {"window_outer_position", nullptr, {{"x", 10}, {"y", 10}}},
      {"window_state",
       nullptr,
       {{"visible", true}, {"focused", true}, {"maximized", false}, {"minimized", false}, {"fullscreen", false}}},
      {"window_title", json::object(), "Wrenfold Reader"},
      {"window_scale_factor", nullptr, 2.0},
      {"window_monitors", nullptr, json::array({monitor})},
      {"window_current_monitor", nullptr, monitor},
      {"window_toggle_maximize", nullptr, nullptr},
      {"webview_open_devtools", nullptr, nullptr},
      {"webview_close_devtools", nullptr, nullptr},
      {"webview_is_devtools_open", nullptr, false},
      {"app_name", nullptr, "Wrenfold Reader"},
      {"app_version", nullptr, "0.4.9"},
      {"app_identifier", nullptr, "com.harlowmede.wrenfoldreader"},
      {"path_folder", {{"folder", "data"}}, (folder / "local" / "WrenfoldReaderDesktopSpike").string()},
      {"path_folder", {{"folder", "log"}}, (folder / "local" / "WrenfoldReaderDesktopSpike" / "logs").string()},
      {"path_folder", {{"folder", "home"}}, home},
      {"path_folder", {{"folder", "documents"}}, home + "/Papers"},
      {"path_folder", {{"folder", "downloads"}}, home + "/Incoming"},
      {"path_folder", {{"folder", "desktop"}}, home + "/Desk"},
      {"path_folder", {{"folder", "pictures"}}, "/srv/pictures"},
      {"path_folder", {{"folder", "temp"}}, (folder / "tmp").string()},
  };
  // Each command is called from both pages. The status page gets the expected value and the reader
  // page gets a not-allowed error, except app_version, which the reader rule allows.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto local = call(kStatusPage, c.command, c.args);
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(*local, c.value);
    if (std::string_view(c.command) == "app_version") continue;  // the reader rule allows it
    auto reader = call(kReaderPage, c.command, c.args);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), "command " + std::string(c.command) + " not allowed on this page");
  }
  // The bundle type is what the build was packaged as; a plain build has none.
  auto bundle = call(kStatusPage, "app_bundle_type");
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_TRUE(bundle->is_null() || bundle->is_string()) << *bundle;
  // The reader page is refused the bundle type as well.
  EXPECT_FALSE(call(kReaderPage, "app_bundle_type"));
  // The actions reached the window.
  EXPECT_EQ(shell.window.requests(), (std::vector<std::string>{"toggle-maximize", "devtools-open", "devtools-close"}));
  // Every command of the set is in the table above.
  EXPECT_EQ(default_command_declarations().size(), 17u);
}

TEST_F(DefaultCommandsTest, ArgumentsAreCheckedStrictly) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // Commands from the default set report "command X: detail". app_version and restart_core, added
  // by hand, fail the router's own check with "command X takes no arguments". A null label is an
  // error, while null arguments for path_folder count as a missing folder.
  const Case cases[] = {
      {"window_title", {{"label", 7}}, "command window_title: argument \"label\" must be a string, not a number"},
      {"window_title", {{"label", nullptr}}, "command window_title: argument \"label\" must be a string, not null"},
      {"window_title", {{"label", "other"}}, "command window_title: no window is labelled \"other\""},
      {"window_title", {{"lable", "main"}}, "command window_title: unknown argument \"lable\""},
      {"window_title", json::array({"main"}), "command window_title: the arguments must be an object, not an array"},
      {"app_name", {{"x", 1}}, "command app_name: takes no arguments, but was given \"x\""},
      {"path_folder", nullptr,
       "command path_folder: missing argument \"folder\" (a string: data, log, home, documents, downloads, desktop, "
       "pictures or temp)"},
      {"path_folder", json::object(),
       "command path_folder: missing argument \"folder\" (a string: data, log, home, documents, downloads, desktop, "
       "pictures or temp)"},
      {"path_folder", {{"folder", 3}}, "command path_folder: argument \"folder\" must be a string, not a number"},
      {"path_folder", {{"folder", "../etc"}},
       "command path_folder: unknown folder \"../etc\" (one of data, log, home, documents, downloads, desktop, "
       "pictures, temp)"},
      {"path_folder", {{"folder", "home"}, {"extra", true}}, "command path_folder: unknown argument \"extra\""},
      {"app_version", {{"x", 1}}, "command app_version takes no arguments"},
      {"restart_core", {{"x", 1}}, "command restart_core takes no arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto result = call(kStatusPage, c.command, c.args);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
  // Without a window the window commands say so.
  shell.has_window = false;
  // With no main window, window_state reports the "main" label as missing, the same as an unknown
  // label.
  auto gone = call(kStatusPage, "window_state");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "command window_state: no window is labelled \"main\"");
}

}  // namespace
}  // namespace wrenfold::shell
