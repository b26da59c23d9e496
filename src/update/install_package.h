// Handing a verified update package to its installer and ending the shell.
#pragma once

#include "lib/result.h"
#include "update/installer_handover.h"
#include "update/installer_on_disk.h"
#include "update/offered_update.h"

namespace wrenfold::update {

// Starts the installer that prepare_installer put on disk, through
// `handover`:
// - NSIS: the installer file itself, with nsis_parameters(mode, forwarded
//   arguments, installer arguments);
// - MSI: msiexec_program(SYSTEMROOT), with msi_parameters(mode, installer
//   path, forwarded arguments, installer arguments);
// the forwarded arguments being the process arguments without the first.
// Once started, the hand-over's clean-up runs and its end_process ends the
// process, so this call does not return; only an end_process that returns
// makes it return success.
// Error: the starter's error text, after which the installer folder is
// removed with everything in it (and the clean-up does not run).
Status install_update(const OfferedUpdate& update, const InstallerOnDisk& installer, InstallerHandover& handover);

}  // namespace wrenfold::update
