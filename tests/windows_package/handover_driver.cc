// Runs the update hand-over for real: handover_driver <package> [args...]
// puts the installer of <package> on disk, starts it through the shell's
// own install code with the arguments after <package> as the shell's
// arguments, and ends with exit code 0 once the installer has started.
// Exit code 3 and the error text on standard error when it could not.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "lib/zip/zip_extract.h"
#include "platform/folders.h"
#include "update/install_package.h"
#include "update/installer_handover.h"
#include "update/installer_on_disk.h"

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

  wrenfold::update::OfferedUpdate update;
  update.version = "0.5.0";
  update.current_version = "0.4.9";
  update.install.product_name = "Wrenfold Reader";
  update.install.process_args = process_args;
  update.install.install_mode = wrenfold::update::InstallMode::passive;
  update.install.temp_folder = wrenfold::platform::temp_folder();
  update.install.extract_zip = [](std::FILE* archive, const std::filesystem::path& into,
                                  const wrenfold::zip::ExtractLimits& limits,
                                  const std::shared_ptr<wrenfold::threads::CancelSignal>& cancel) {
    return wrenfold::zip::extract_zip(archive, into, limits, cancel);
  };

  // The package as a download leaves it: in a new installer folder.
  auto folder = wrenfold::update::make_installer_folder(update.install.temp_folder, update.install.product_name,
                                                        update.version);
  if (!folder) {
    std::fprintf(stderr, "cannot make the installer folder: %s\n", folder.error().c_str());
    return 2;
  }
  wrenfold::update::DownloadedPackage package{*folder, *folder / wrenfold::update::kPackageFileName};
  std::error_code copied;
  std::filesystem::copy_file(std::filesystem::path(package_path), package.file, copied);
  if (copied) {
    std::fprintf(stderr, "cannot read the package\n");
    return 2;
  }
  auto installer = wrenfold::update::prepare_installer(package, update.install, update.version);
  if (!installer) {
    std::fprintf(stderr, "the installer was not started: %s\n", installer.error().text.c_str());
    return 3;
  }
  wrenfold::update::ProcessHandover handover;
  auto installed = wrenfold::update::install_update(update, *installer, handover);
  std::fprintf(stderr, "the installer was not started: %s\n", installed ? "returned" : installed.error().c_str());
  return 3;
}
