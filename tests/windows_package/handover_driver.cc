// Runs the update hand-over for real: handover_driver <package> [args...]
// puts the installer of <package> on disk, starts it through the shell's
// own install code with the arguments after <package> as the shell's
// arguments, and ends with exit code 0 once the installer has started.
// Exit code 3 and the error text on standard error when it could not.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "update/install_package.h"

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide || count < 2) {
    std::fprintf(stderr, "usage: handover_driver <package> [args...]\n");
    return 2;
  }
  std::wstring package_path = wide[1];
  std::vector<std::string> process_args{utf8(wide[0])};
  for (int i = 2; i < count; ++i) process_args.push_back(utf8(wide[i]));
  LocalFree(wide);

  std::ifstream file(std::filesystem::path(package_path), std::ios::binary);
  std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file && !file.eof()) {
    std::fprintf(stderr, "cannot read the package\n");
    return 2;
  }

  wrenfold::update::OfferedUpdate update;
  update.version = "0.5.0";
  update.current_version = "0.4.9";
  update.install.product_name = "Wrenfold Reader";
  update.install.process_args = process_args;
  update.install.install_mode = wrenfold::update::InstallMode::passive;
  update.install.temp_folder = wrenfold::platform::temp_folder();
  auto installed = wrenfold::update::install_update(update, package);
  std::fprintf(stderr, "the installer was not started: %s\n", installed ? "returned" : installed.error().c_str());
  return 3;
}
