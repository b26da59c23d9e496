// The start-up update check, run once shortly after set-up when
// VOZUZIZ_EDORI_AUTO_UPDATE is present.
#pragma once

#include <chrono>

#include "lib/threads/detached_thread.h"
#include "lib/result.h"
#include "update/context.h"

namespace wrenfold::update {

inline constexpr std::chrono::seconds kStartupCheckDelay{10};

// Sleeps `delay`, runs one update on the context's task runner, waits for
// it and logs its outcome.
void startup_update_check(UpdateContext& context, std::chrono::milliseconds delay = kStartupCheckDelay);

// Runs startup_update_check on a detached thread of its own: it may still
// be waiting for the update server when the process ends, so it reaches
// only what lives until then. A thread that cannot be started fails the
// check: logged as its outcome and returned.
Status start_startup_update_check(UpdateContext& context, threads::StartDetached start_thread = threads::start_detached,
                                  std::chrono::milliseconds delay = kStartupCheckDelay);

}  // namespace wrenfold::update
