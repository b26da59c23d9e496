// Sends the main window to the status page in a desktop state.
#pragma once

#include <string>
#include <string_view>

#include "services/shell_access.h"

namespace wrenfold::services {

inline constexpr const char* kStateLoading = "loading";
inline constexpr const char* kStateError = "error";

// The status page URL for a state and message:
// <asset root>?desktop_state=<state>&message=<message>, form-encoded.
std::string desktop_state_url(std::string_view asset_root, std::string_view state, std::string_view message);

// Navigates window `main` to the status page in `state` with `message`,
// then shows and focuses it. Without a main window (or once the shell is
// gone) it does nothing. A refused navigation is logged; the window is
// shown either way.
void show_desktop_state(ShellAccess& shell, std::string_view state, std::string_view message);

}  // namespace wrenfold::services
