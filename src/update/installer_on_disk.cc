#include "update/installer_on_disk.h"

#include <array>
#include <system_error>

#include "platform/file.h"
#include "lib/secure_random.h"
#include "platform/system_error.h"
#include "lib/zip_extract.h"
#include "update/installer_command.h"
#include "update/package_form.h"

namespace wrenfold::update {
namespace {

namespace fs = std::filesystem;

// Folder names tried before giving up; a clash of six random characters is
// already unlikely.
constexpr int kFolderNameTries = 8;

std::string error_text(const std::error_code& ec) { return platform::system_error_text(ec.value()); }

// A new folder that did not exist before this call.
Result<fs::path> make_updater_folder(const fs::path& temp_folder, std::string_view product_name,
                                     std::string_view version) {
  for (int attempt = 0; attempt < kFolderNameTries; ++attempt) {
    fs::path folder = temp_folder / updater_folder_name(product_name, version, random_folder_suffix());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec))) continue;
    if (Status made = platform::create_folders(folder); !made) return fail(std::move(made.error()));
    return folder;
  }
  return fail(platform::system_error_text(static_cast<int>(std::errc::file_exists)));
}

Status write_installer(const fs::path& file, std::span<const std::uint8_t> package) {
  auto out = platform::AppendFile::open(file);
  if (!out) return fail(std::move(out.error()));
  Status written =
      out->write_all(std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
  out->close();
  if (!written) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  return written;
}

// The first top-level regular file named *.exe or *.msi, in listing order.
Result<InstallerOnDisk> find_installer(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec))) continue;
    const fs::path extension = path.extension();
    if (extension == ".exe") return InstallerOnDisk{InstallerKind::nsis, path, folder, false};
    if (extension == ".msi") return InstallerOnDisk{InstallerKind::msi, path, folder, false};
  }
  if (ec) return fail(error_text(ec));
  return fail(kNoInstallerInArchiveText);
}

}  // namespace

std::string random_folder_suffix() {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes at or above 248 are dropped so that every character is equally
  // likely (248 = 4 * 62).
  constexpr unsigned kLimit = 248;
  std::string suffix;
  while (suffix.size() < 6) {
    std::array<std::uint8_t, 16> bytes{};
    platform::secure_random_bytes(bytes);
    for (std::uint8_t byte : bytes) {
      if (byte >= kLimit) continue;
      suffix.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (suffix.size() == 6) break;
    }
  }
  return suffix;
}

Result<InstallerOnDisk> put_installer_on_disk(std::span<const std::uint8_t> package, const fs::path& temp_folder,
                                              std::string_view product_name, std::string_view version) {
  const PackageForm form = detect_package_form(package);
  if (form == PackageForm::unknown) return fail(kInvalidPackageText);

  auto folder = make_updater_folder(temp_folder, product_name, version);
  if (!folder) return fail(std::move(folder.error()));

  if (form == PackageForm::zip) {
    if (Status extracted = platform::extract_zip(package, *folder); !extracted)
      return fail(std::move(extracted.error()));
    return find_installer(*folder);
  }

  const bool msi = form == PackageForm::msi;
  fs::path file = *folder / installer_file_name(product_name, version, msi);
  if (Status written = write_installer(file, package); !written) return fail(std::move(written.error()));
  return InstallerOnDisk{msi ? InstallerKind::msi : InstallerKind::nsis, std::move(file), std::move(*folder), true};
}

}  // namespace wrenfold::update
