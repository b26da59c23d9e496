// The window thread's wake-up for the window's job queue: a message-only
// window whose message runs the queued jobs.
#pragma once

#include <memory>

#include "lib/result.h"
#include "webview/ui_thread.h"

namespace wrenfold::webview::webview2 {

// The calling thread (the one running the message loop) becomes the UI
// thread. Error: the system's error text.
Result<std::shared_ptr<UiThread>> ui_thread_for_current_thread();

}  // namespace wrenfold::webview::webview2
