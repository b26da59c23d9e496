// The update run's steps, as the run sees them: set up, check, download and
// verify, prepare the installer, install. One object serves one run; the
// "package" elsewhere in this folder is the signed ZIP that is downloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/threads/cancel_signal.h"
#include "lib/error.h"
#include "lib/http/http_client.h"
#include "lib/result.h"
#include "lib/zip/zip_extract.h"
#include "services/shell_access.h"
#include "update/installer_on_disk.h"
#include "update/package_download.h"
#include "update/settings.h"

namespace wrenfold::update {

class UpdateSteps {
 public:
  virtual ~UpdateSteps() = default;
  // Sets up the update client from the update settings.
  virtual Status set_up() = 0;
  // Asks the endpoints; true when an update is offered (kept for the next
  // steps), false when there is none. A raised `cancel` ends the check at
  // once (kind cancelled).
  virtual Outcome<bool> check(const std::shared_ptr<threads::CancelSignal>& cancel) = 0;
  // Downloads and verifies the offered package into its installer folder.
  // Calls `on_chunk` per chunk and `on_finished` after the last byte, before
  // the signature check; both on the calling thread. A raised `cancel`
  // abandons the download at once (kind cancelled).
  virtual Outcome<DownloadedPackage> download(const ChunkCallback& on_chunk, const std::function<void()>& on_finished,
                                              const std::shared_ptr<threads::CancelSignal>& cancel) = 0;
  // Puts the installer on disk from the verified package, while the reader
  // core still runs. A raised `cancel` stops it (kind cancelled).
  virtual Outcome<InstallerOnDisk> prepare(const DownloadedPackage& package,
                                           const std::shared_ptr<threads::CancelSignal>& cancel) = 0;
  // Hands the installer over; on success the process ends inside this
  // call. Returns only with an error.
  virtual Status install(const InstallerOnDisk& installer) = 0;
};

// What the real update steps are made from.
struct UpdateSetup {
  UpdateSettings settings;
  std::string product_name;
  std::string version;
  // The command line the program was started with, program path first.
  std::vector<std::string> args;
  // The HTTP client the check and the download go through, and the ZIP
  // reader that unpacks the package.
  http::GetFunction http_get;
  zip::ExtractFunction zip_extract;
  // Where the newest accepted manifest's issue time is kept (in the data
  // folder; see manifest_history.h).
  std::filesystem::path manifest_history;
};

// The real update steps of this shell. Once its installer has started,
// the window shell's clean-up runs through `shell`.
std::unique_ptr<UpdateSteps> make_update_steps(const UpdateSetup& identity, services::ShellAccess& shell);

}  // namespace wrenfold::update
