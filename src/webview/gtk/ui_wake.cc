#include "webview/gtk/ui_wake.h"

#include <glib.h>

namespace wrenfold::webview::gtk {
namespace {

// One idle source per queued job, holding the queue until it runs.
class IdleWake final : public UiWake {
 public:
  void wake(std::shared_ptr<UiThread> thread) override {
    // An idle source on the global default context. g_main_context_invoke
    // is not used on purpose: while the loop is not running it would run
    // the job on the calling thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, &IdleWake::run, new std::shared_ptr<UiThread>(std::move(thread)),
                    &IdleWake::free);
  }

 private:
  static gboolean run(gpointer data) {
    (*static_cast<std::shared_ptr<UiThread>*>(data))->run_queued();
    return G_SOURCE_REMOVE;
  }
  static void free(gpointer data) { delete static_cast<std::shared_ptr<UiThread>*>(data); }
};

}  // namespace

std::shared_ptr<UiThread> ui_thread_for_current_thread() {
  return UiThread::for_current_thread(std::make_unique<IdleWake>());
}

}  // namespace wrenfold::webview::gtk
