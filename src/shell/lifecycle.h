// What the shell does to its main window at set-up and when a later start
// of the program was turned away.
#pragma once

#include "lib/result.h"
#include "services/shell_access.h"

namespace wrenfold::shell {

inline constexpr const char* kAutoUpdateVariable = "VOZUZIZ_EDORI_AUTO_UPDATE";

// Gives the main window its 64 x 64 icon and title-bar colours. Fails when
// the icon cannot be applied; without a main window it does nothing.
Status style_main_window(services::ShellAccess& shell);

// Shows the main window, restores it when minimised and gives it the focus,
// with the later start's activation; each failure is ignored. Without a main
// window (or once the shell is gone) it does nothing.
void bring_main_window_forward(services::ShellAccess& shell, const webview::Activation& activation);

}  // namespace wrenfold::shell
