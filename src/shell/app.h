// The application handle: what every part of the program needs to reach
// the window shell, the program's own arguments and its folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/webview_shell.h"

namespace wrenfold::shell {

struct ShellConfig;

struct App {
  platform::WebviewShell* shell = nullptr;
  const ShellConfig* config = nullptr;
  // The command line the program was started with, program path first.
  std::vector<std::string> args;
  // The folder holding the shell's executable; empty when unknown.
  std::filesystem::path shell_folder;

  platform::Window* main_window() const { return shell ? shell->get_window("main") : nullptr; }
};

}  // namespace wrenfold::shell
