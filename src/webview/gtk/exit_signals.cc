/*
 * Adds one GLib Unix signal source per exit signal with this object as data, and removes every
 * source in the destructor.
 */
#include "webview/gtk/exit_signals.h"

#include <glib-unix.h>

#include <csignal>

namespace wrenfold::webview::gtk {

ExitSignalWatch::ExitSignalWatch(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sources_.push_back(g_unix_signal_add(signal, &fire, this));
}

ExitSignalWatch::~ExitSignalWatch() {
  for (guint source : sources_) g_source_remove(source);
}

gboolean ExitSignalWatch::fire(gpointer self) {
  static_cast<ExitSignalWatch*>(self)->on_signal_();
  // The watch stays active, so each later signal calls on_signal_ again.
  return G_SOURCE_CONTINUE;
}

}  // namespace wrenfold::webview::gtk
