// Watches SIGTERM, SIGINT and SIGHUP in the GLib event loop while alive.
#pragma once

#include <glib.h>

#include <functional>
#include <vector>

namespace wrenfold::webview::gtk {

class ExitSignalWatch {
 public:
  // `on_signal` runs on the UI thread for each signal that arrives.
  explicit ExitSignalWatch(std::function<void()> on_signal);
  ~ExitSignalWatch();
  ExitSignalWatch(const ExitSignalWatch&) = delete;
  ExitSignalWatch& operator=(const ExitSignalWatch&) = delete;

 private:
  static gboolean fire(gpointer self);

  std::function<void()> on_signal_;
  std::vector<guint> sources_;
};

}  // namespace wrenfold::webview::gtk
