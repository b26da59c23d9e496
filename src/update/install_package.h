// Handing a verified update package to its installer and ending the shell.
#pragma once

#include "lib/result.h"
#include "update/installer_on_disk.h"
#include "update/offered_update.h"

namespace wrenfold::update {

// Runs the exit clean-up hook and starts the installer that
// prepare_installer put on disk, through update.install.start_program:
// - NSIS: the installer file itself, with nsis_parameters(mode, forwarded
//   arguments, installer arguments);
// - MSI: msiexec_program(SYSTEMROOT), with msi_parameters(mode, installer
//   path, forwarded arguments, installer arguments);
// the forwarded arguments being the process arguments without the first.
// Once started, update.install.end_process ends the process (exit code 0)
// and this call does not return; only a replaced end_process that returns
// makes it return success. An empty start_program or end_process stands
// for the real one (platform::start_detached, end_process_after_handover).
// Error: the starter's error text, after which the installer folder is
// removed with everything in it.
Status install_update(const OfferedUpdate& update, const InstallerOnDisk& installer);

}  // namespace wrenfold::update
