/*
 * Starts the installer that was put on disk, through the hand-over, with a program and parameter
 * string chosen by installer kind. NSIS-kind installers are run directly and MSI packages through
 * msiexec.
 */
#include "update/install_package.h"

#include <string>
#include <system_error>
#include <vector>

#include "lib/strings/path_text.h"
#include "platform/folders.h"
#include "update/installer_command.h"
#include "update/installer_on_disk.h"

namespace wrenfold::update {

Status install_update(const OfferedUpdate& update, const InstallerOnDisk& installer, InstallerHandover& handover) {
  const InstallSettings& install = update.install;

  std::vector<std::string> forwarded;
  // The first process argument is left out, so {"app.exe", "--x"} forwards only "--x"; with one
  // argument or none nothing is forwarded.
  if (install.process_args.size() > 1) forwarded.assign(install.process_args.begin() + 1, install.process_args.end());

  std::filesystem::path program;
  std::string parameters;
  if (installer.kind == InstallerKind::nsis) {
    program = installer.installer;
    parameters = nsis_parameters(install.install_mode, forwarded, install.installer_args);
  } else {
    program = msiexec_program(platform::environment_variable("SYSTEMROOT"));
    parameters = msi_parameters(install.install_mode, strings::path_text(installer.installer), forwarded,
                                install.installer_args);
  }

  if (Status started = handover.start(program, parameters); !started) {
    // A failed start leaves nothing behind: the folder and the installer in it are removed before
    // the error is passed up.
    remove_installer_folder(installer.folder);
    return started;
  }
  handover.before_exit();
  handover.end_process();
  // Reached only when end_process returns, which the process-ending hand-over never does.
  return {};
}

}  // namespace wrenfold::update
