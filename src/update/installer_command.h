// The command line an installer is started with, and the names of the
// temporary folder and file an installer is put into.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::update {

// How the installer shows itself: with its basic dialogs, without any
// window, or with a progress window only (the default).
enum class InstallMode { basic_ui, quiet, passive };

// `argument` as one command-line argument for the NSIS installer, following
// the Windows command-line rules: enclosed in double quotes when it is empty
// or holds a blank, a tab or a "/"; backslashes before a double quote (and
// before the closing quote) doubled, the double quote escaped with one more.
std::string quote_nsis_argument(std::string_view argument);

// `argument` as part of the LAUNCHAPPARGS property given to msiexec:
// - empty: four double quotes;
// - without blank, tab or double quote: unchanged;
// - otherwise each double quote becomes four; then "-name=value" becomes
//   -name=""value"" and anything else is enclosed in two double quotes on
//   each side. Backslashes that come right before a double quote or before
//   the closing quotes are doubled, so that they stay backslashes when the
//   relaunched program splits its command line.
std::string quote_msi_argument(std::string_view argument);

// The NSIS installer's parameter string: the mode switch ("/P" passive, "/S"
// quiet, none for basic UI), "/UPDATE", then "/R" (not in basic UI mode),
// "/ARGS" and each forwarded argument quoted for NSIS, then the extra
// installer arguments as given; joined with single blanks.
std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& forwarded,
                            const std::vector<std::string>& installer_args);

// msiexec's parameter string: "/i", the installer path in double quotes, the
// mode switch ("/passive", "/quiet", "/qb+"), "/promptrestart", the extra
// installer arguments as given, "AUTOLAUNCHAPP=True" and
// LAUNCHAPPARGS="..." holding the forwarded arguments quoted for MSI and
// joined with single blanks; all joined with single blanks.
std::string msi_parameters(InstallMode mode, const std::string& installer_path,
                           const std::vector<std::string>& forwarded,
                           const std::vector<std::string>& installer_args);

// The program that installs an MSI package: `systemroot` followed by
// \System32\msiexec.exe, or "msiexec.exe" when `systemroot` is not set or is
// not valid UTF-8.
std::string msiexec_program(const std::optional<std::string>& systemroot);

// Name of the temporary folder an update is unpacked into:
// "<product>-<version>-updater-<random>". `version` must be a version in
// semantic-version form, `random` six characters that are safe in a file
// name.
std::string updater_folder_name(std::string_view product, std::string_view version, std::string_view random);

// Name of the installer file for a package that is itself an installer:
// "<product>-<version>-installer.exe" or "...-installer.msi".
std::string installer_file_name(std::string_view product, std::string_view version, bool msi);

}  // namespace wrenfold::update
