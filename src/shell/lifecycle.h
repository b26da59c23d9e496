// The hooks the program gives the window shell: set-up, exit request and
// the single-instance callback.
#pragma once

#include "lib/result.h"
#include "shell/app.h"

namespace wrenfold::shell {

inline constexpr const char* kAutoUpdateVariable = "VOZUZIZ_EDORI_AUTO_UPDATE";

// Once the event loop is ready: gives the main window its 64 x 64 icon and
// title-bar colours, starts the set-up launch and, when asked, the start-up
// update check. Fails when the icon cannot be applied.
Status setup_hook(App& app);

// On an exit request: stops the reader core.
void exit_requested();

// On the running instance when a later start was turned away: shows the
// main window, restores it when minimised and gives it the focus, with the
// later start's activation.
void bring_main_window_forward(App& app, const platform::Activation& activation);

}  // namespace wrenfold::shell
