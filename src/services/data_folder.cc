/*
 * Resolves the per-user folder the program writes to, preferring LOCALAPPDATA, then the platform's
 * per-user data folder, then the temporary folder, and places the log folder and the core log file
 * beneath it.
 */
#include "services/data_folder.h"

#include "lib/strings/path_text.h"
#include "platform/folders.h"

namespace wrenfold::services {

std::filesystem::path data_folder() {
  if (auto local = platform::environment_variable("LOCALAPPDATA")) {
    return strings::path_from_text(*local) / kDataFolderName;
  }
  if (auto per_user = platform::user_data_folder()) {
    return *per_user / kDataFolderName;
  }
  return platform::temp_folder() / kDataFolderName;
}

std::filesystem::path core_log_folder() { return data_folder() / "logs"; }

std::filesystem::path core_log_path() { return core_log_folder() / "core.log"; }

}  // namespace wrenfold::services
