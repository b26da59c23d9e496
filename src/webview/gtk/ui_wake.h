// The GTK main thread's wake-up for the window's job queue.
#pragma once

#include <memory>

#include "webview/ui_thread.h"

namespace wrenfold::webview::gtk {

// The calling thread (the one running the GTK main loop) becomes the UI
// thread, woken by idle sources on GLib's default context.
std::shared_ptr<UiThread> ui_thread_for_current_thread();

}  // namespace wrenfold::webview::gtk
