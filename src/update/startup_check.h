// The start-up update check, run once shortly after set-up when
// VOZUZIZ_EDORI_AUTO_UPDATE is present.
#pragma once

#include <chrono>

#include "update/update_context.h"

namespace wrenfold::update {

inline constexpr std::chrono::seconds kStartupCheckDelay{10};

// Sleeps `delay`, runs one update on the context's task runner, waits for
// it and logs its outcome.
void startup_update_check(UpdateContext& context, std::chrono::milliseconds delay = kStartupCheckDelay);

}  // namespace wrenfold::update
