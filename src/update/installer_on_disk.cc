/*
 * Turns a downloaded package into an installer file inside the package's folder. prepare_installer
 * reads the package's first bytes to tell its form. A zip is unpacked with the configured
 * extractor and must hold exactly one top-level installer, while an MSI or NSIS-kind package is
 * renamed to its installer file name. Every failure removes the whole folder, so callers clean up
 * only after a later failure. make_installer_folder creates that folder under a random
 * six-character suffix, drawing new suffixes when a name already exists.
 */
#include "update/installer_on_disk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "lib/strings/bounded_quote.h"
#include "lib/random/secure_random.h"
#include "lib/zip/zip_extract.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "update/installer_command.h"
#include "update/installer_names.h"
#include "update/package_form.h"

namespace wrenfold::update {
namespace {

namespace fs = std::filesystem;

// Folder names tried before giving up; a clash of six random characters is
// already unlikely.
constexpr int kFolderNameTries = 8;

// Installers named when several are found.
constexpr std::size_t kNamedInstallers = 5;

std::string error_text(const std::error_code& ec) { return platform::system_error_text(ec.value()); }

std::unexpected<Error> failed(std::string text) { return fail(ErrorKind::failed, std::move(text)); }

// The package's first bytes, enough to tell its form.
Result<std::vector<std::uint8_t>> leading_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Any failure to open is reported with the missing-file text, whatever the real cause.
  if (!in) return fail(platform::system_error_text(ENOENT));
  std::vector<std::uint8_t> bytes(8);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than eight bytes yields only the bytes read, so a three-byte file gives three
  // bytes to the form check.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The one top-level regular file named as an installer.
Outcome<InstallerOnDisk> find_installer(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return failed(error_text(ec));
  std::vector<InstallerOnDisk> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code type_ec;
    // symlink_status does not follow links, so a link named setup.exe is skipped; a status error
    // also counts as not a regular file.
    if (!fs::is_regular_file(it->symlink_status(type_ec))) continue;
    if (auto kind = installer_kind_for_name(path.filename())) found.push_back({*kind, path, folder, false});
  }
  // An error met while advancing the iterator is reported here, after the loop.
  if (ec) return failed(error_text(ec));
  if (found.empty()) return failed(kNoInstallerInArchiveText);
  if (found.size() > 1) {
    // Sorting by path makes the error text the same on every run; with seven installers five are
    // named, followed by "and 2 more".
    std::sort(found.begin(), found.end(),
              [](const InstallerOnDisk& a, const InstallerOnDisk& b) { return a.installer < b.installer; });
    std::string names;
    for (std::size_t i = 0; i < found.size() && i < kNamedInstallers; ++i) {
      if (i > 0) names += ", ";
      names += "\"" + strings::bounded_quote(found[i].installer.filename().string()) + "\"";
    }
    if (found.size() > kNamedInstallers) names += " and " + std::to_string(found.size() - kNamedInstallers) + " more";
    return failed("the archive holds " + std::to_string(found.size()) + " installers at its top level (" + names +
                  "); it must hold exactly one");
  }
  return found.front();
}

Outcome<InstallerOnDisk> unpack_archive(const DownloadedPackage& package, const InstallSettings& install,
                                        const std::shared_ptr<threads::CancelSignal>& cancel) {
  // With no extractor configured a zip package cannot be handled, so it fails before the file is
  // opened.
  if (!install.extract_zip) return failed(kNoZipReaderText);
  std::FILE* archive = platform::open_for_reading_removable(package.file);
  if (!archive) return failed(platform::last_system_error_text());
  // The open stream keeps the bytes readable; the name goes, so that the
  // package is not among the unpacked files.
  std::error_code ignored;
  // A failed removal is ignored; extraction goes on from the open stream either way.
  fs::remove(package.file, ignored);
  const zip::ExtractLimits limits{install.limits.max_unpacked_bytes, install.limits.max_archive_entries};
  if (auto extracted = install.extract_zip(archive, package.folder, limits, cancel); !extracted)
    return std::unexpected(std::move(extracted.error()));
  // The extractor may fail on its limits or on cancellation, returning early above; otherwise the
  // unpacked folder must hold one installer.
  return find_installer(package.folder);
}

}  // namespace

std::string random_folder_suffix() {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes at or above 248 are dropped so that every character is equally
  // likely (248 = 4 * 62).
  constexpr unsigned kLimit = 248;
  std::string suffix;
  // Rejected bytes can leave a batch short, so further batches of 16 are drawn until six
  // characters exist.
  while (suffix.size() < 6) {
    std::array<std::uint8_t, 16> bytes{};
    random::secure_random_bytes(bytes);
    for (std::uint8_t byte : bytes) {
      if (byte >= kLimit) continue;
      // 248 is a multiple of 62, so each character maps from four byte values: byte 70 gives 70 %
      // 62 = 8, which is "I".
      suffix.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (suffix.size() == 6) break;
    }
  }
  return suffix;
}

Result<fs::path> make_installer_folder(const fs::path& temp_folder, std::string_view product_name,
                                       std::string_view version) {
  for (int attempt = 0; attempt < kFolderNameTries; ++attempt) {
    fs::path folder = temp_folder / updater_folder_name(product_name, version, random_folder_suffix());
    // An error ends the attempts at once; a false result means the name was taken, so the next try
    // draws a new suffix.
    auto made = platform::create_private_folder(folder);
    if (!made) return fail(std::move(made.error()));
    if (*made) return folder;
  }
  // After eight names that were all taken, the folder-exists error text is returned.
  return fail(platform::system_error_text(static_cast<int>(std::errc::file_exists)));
}

void remove_installer_folder(const fs::path& folder) {
  // An empty path is skipped so that no removal is attempted when no folder was set.
  if (folder.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

Outcome<InstallerOnDisk> prepare_installer(const DownloadedPackage& package, const InstallSettings& install,
                                           std::string_view version,
                                           const std::shared_ptr<threads::CancelSignal>& cancel) {
  // Every return path goes through this lambda, so the clean-up below runs exactly once for any
  // failure.
  auto prepared = [&]() -> Outcome<InstallerOnDisk> {
    auto head = leading_bytes(package.file);
    if (!head) return failed(std::move(head.error()));
    const PackageForm form = detect_package_form(*head);
    if (form == PackageForm::unknown) return failed(kInvalidPackageText);
    if (form == PackageForm::zip) return unpack_archive(package, install, cancel);

    const bool msi = form == PackageForm::msi;
    // The file name comes from the product and version, with ".msi" or ".exe" picked by the
    // detected form.
    fs::path installer = package.folder / installer_file_name(install.product_name, version, msi);
    std::error_code ec;
    fs::rename(package.file, installer, ec);
    if (ec) return failed(error_text(ec));
    return InstallerOnDisk{msi ? InstallerKind::msi : InstallerKind::nsis, std::move(installer), package.folder, true};
  }();
  // On failure the folder goes with everything in it, unpacked files included.
  if (!prepared) remove_installer_folder(package.folder);
  return prepared;
}

}  // namespace wrenfold::update
