// Handing a verified update package to its installer and ending the shell.
#pragma once

#include <cstdint>
#include <span>

#include "lib/result.h"
#include "update/offered_update.h"

namespace wrenfold::update {

// Puts the installer on disk (put_installer_on_disk, in
// update.install.temp_folder, named after the product and the offered
// version), runs the exit clean-up hook, and starts the installer through
// update.install.start_program:
// - NSIS: the installer file itself, with nsis_parameters(mode, forwarded
//   arguments, installer arguments);
// - MSI: msiexec_program(SYSTEMROOT), with msi_parameters(mode, installer
//   path, forwarded arguments, installer arguments);
// the forwarded arguments being the process arguments without the first.
// Once started, update.install.end_process ends the process (exit code 0)
// and this call does not return; only a replaced end_process that returns
// makes it return success. An empty start_program or end_process stands
// for the real one (platform::start_detached, end_process_after_handover).
// Errors: the texts of put_installer_on_disk (the clean-up hook is then not
// run); the starter's error text, after which an installer file written
// from the package is deleted again (the folder and anything unpacked from
// an archive stay).
Status install_update(const OfferedUpdate& update, std::span<const std::uint8_t> package);

}  // namespace wrenfold::update
