// The webview window shell on Linux: GTK 3 and WebKitGTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "webview/gtk/asset_origin.h"
#include "webview/gtk/exit_signals.h"
#include "webview/gtk/gobject_ref.h"
#include "webview/gtk/icon_pixbuf.h"
#include "webview/gtk/bridge_transport.h"
#include "webview/gtk/site_data.h"
#include "webview/gtk/ui_wake.h"
#include "webview/gtk/web_process/guard_message.h"
#include "webview/gtk/gtk_window.h"
#include "webview/engine_shell.h"

namespace wrenfold::webview {
namespace gtk {
namespace {

// At most this many rounds of pending event-loop work after tear-down.
constexpr int kTeardownRounds = 1000;

// Loads the web process's half of the navigation guard into every web
// process of `context`, from `folder` (the program's web-process/).
void use_navigation_guard_module(WebKitWebContext* context, const std::string& folder) {
  // An empty folder means no guard module, without a warning.
  if (folder.empty()) return;
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(folder) / web_process::kNavigationGuardModuleFile,
                                        error)) {
    // The window still refuses other sites' pages, at their response.
    std::fprintf(stderr, "the web process's navigation guard is missing from %s: a page's navigation to another site "
                         "is refused only after its request\n", folder.c_str());
    return;
  }
  // The whole folder becomes the web extensions directory, and the asset root URL is passed as
  // initialization data.
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(kAssetRootUrl));
}

Status init_gtk() {
  static bool ready = false;
  // Only success is remembered, so a failed gtk_init_check is tried again on the next call.
  if (!ready) ready = gtk_init_check(nullptr, nullptr);
  if (!ready) return fail("cannot open a display for the window");
  return {};
}

// Runs the shared shell on GTK. build sets everything up on the calling thread, which becomes the
// UI thread. run_loop_impl runs a GMainLoop while exit signals are watched and the setup hook runs
// once. A window close or a signal leads to request_exit, and tear_down releases the bridge, the
// window, the web context and the site data.
class GtkWebviewShell final : public EngineShell {
 public:
  static Result<std::unique_ptr<GtkWebviewShell>> build(const ShellSettings& settings, ShellHooks hooks);

  // Destroy on the UI thread.
  ~GtkWebviewShell() override;

 private:
  GtkWebviewShell(ShellHooks hooks, std::shared_ptr<UiThread> ui)
      : EngineShell(std::move(hooks), std::move(ui), kAssetHost, kAssetRootUrl) {}

  Window* window_impl() const override { return window_.get(); }
  std::optional<std::string> page_url_impl() const override;
  void deliver_event_impl(const std::string& event, const nlohmann::json& payload) override;
  int run_loop_impl() override;
  void tear_down_impl() override { tear_down(); }

  void run_setup();
  void request_exit();
  void tear_down();
  static gboolean on_setup(gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);

  GObjectRef<WebKitWebsiteDataManager> site_data_;  // UI thread only, like all below
  GObjectRef<WebKitWebContext> context_;
  std::unique_ptr<BridgeTransport> bridge_;
  std::unique_ptr<GtkWebviewWindow> window_;
  GMainLoop* loop_ = nullptr;
  guint setup_source_ = 0;
  bool exiting_ = false;
  int exit_code_ = 0;
};

Result<std::unique_ptr<GtkWebviewShell>> GtkWebviewShell::build(const ShellSettings& settings, ShellHooks hooks) {
  // GTK, site data and the icon are all checked before the shell object exists, so these failures
  // build nothing.
  if (auto ready = init_gtk(); !ready) return fail(ready.error());
  auto site_data = open_site_data(settings.data_folder);
  if (!site_data) return fail(site_data.error());
  GObjectRef<GdkPixbuf> icon;
  // An icon with no pixels and zero sizes means no icon; anything else must decode.
  if (!settings.default_icon.rgba.empty() || settings.default_icon.width || settings.default_icon.height) {
    auto pixbuf = icon_pixbuf(settings.default_icon);
    if (!pixbuf) return fail("the default window icon: " + pixbuf.error());
    icon = std::move(*pixbuf);
  }

  std::unique_ptr<GtkWebviewShell> shell(new GtkWebviewShell(std::move(hooks), ui_thread_for_current_thread()));
  shell->site_data_ = std::move(*site_data);
  shell->context_ = GObjectRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(shell->site_data_.get()));
  // No disk cache: the reader's URL carries the launch token, and a page
  // the core lets be cached would keep it in a file. The pages are served
  // over loopback; the cache gains them nothing.
  webkit_web_context_set_cache_model(shell->context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_origin(shell->context_.get(), settings.asset_html);
  use_navigation_guard_module(shell->context_.get(), settings.web_process_folder);

  // The bridge comes before the view, because the view is built with the bridge's content manager.
  auto bridge = BridgeTransport::create(shell->ui(), settings.window.label, shell->hooks().command);
  if (!bridge) return fail(bridge.error());
  shell->bridge_ = std::move(*bridge);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context_.get(),
                                            "user-content-manager", shell->bridge_->content_manager(), nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, settings.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), settings.window.title.c_str());
  // The default size is set only when both sides are positive.
  if (settings.window.width > 0 && settings.window.height > 0) {
    gtk_window_set_default_size(GTK_WINDOW(window), settings.window.width, settings.window.height);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWebviewShell::on_delete), shell.get());
  shell->window_ = std::make_unique<GtkWebviewWindow>(shell->ui(), settings.window.label, window, view, kAssetRootUrl,
                                                      shell->hooks().open_in_browser, shell->hooks().log);
  // The bridge is attached before the first load, so calls from the first page already have a
  // sender URL.
  shell->bridge_->attach(view);

  std::string first_url = std::string(kAssetRootUrl) + settings.window.first_path;
  shell->window_->load_now(first_url);
  if (settings.window.visible) gtk_widget_show_all(window);
  return shell;
}

GtkWebviewShell::~GtkWebviewShell() {
  // Off the UI thread the destructor only ends the UI thread and tears nothing down.
  ui()->end();
  if (ui()->is_current()) {
    tear_down();
    // The bridge is released after tear_down has already detached its view.
    bridge_.reset();
  }
}

std::optional<std::string> GtkWebviewShell::page_url_impl() const {
  // Without a window or view this gives nothing, so emitted events are dropped.
  if (!window_ || !window_->web_view()) return std::nullopt;
  return window_->url_now();
}

void GtkWebviewShell::deliver_event_impl(const std::string& event, const nlohmann::json& payload) {
  bridge_->deliver(event, payload);
}

int GtkWebviewShell::run_loop_impl() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  {
    // The watch is scoped to the loop, so its sources are removed before ui()->end.
    ExitSignalWatch signals([this] { request_exit(); });
    // Setup runs as the loop's first high-priority idle task.
    setup_source_ = g_idle_add_full(G_PRIORITY_HIGH, &GtkWebviewShell::on_setup, this, nullptr);
    g_main_loop_run(loop_);
    // If the loop quit before setup ran, the pending source is removed so setup never runs later.
    if (setup_source_) g_source_remove(std::exchange(setup_source_, 0));
  }
  ui()->end();
  g_main_loop_unref(std::exchange(loop_, nullptr));
  return exit_code_;
}

gboolean GtkWebviewShell::on_setup(gpointer self) {
  auto* shell = static_cast<GtkWebviewShell*>(self);
  // The id is cleared because returning G_SOURCE_REMOVE removes the source, and run_loop_impl must
  // not remove it again.
  shell->setup_source_ = 0;
  shell->run_setup();
  return G_SOURCE_REMOVE;
}

void GtkWebviewShell::run_setup() {
  // A missing setup hook counts as success.
  if (!hooks().setup) return;
  auto ready = hooks().setup();
  if (ready) return;
  std::fprintf(stderr, "the shell's set-up failed: %s\n", ready.error().c_str());
  exit_code_ = 1;
  g_main_loop_quit(loop_);
}

gboolean GtkWebviewShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebviewShell*>(self)->request_exit();
  // TRUE stops GTK's default handling of the close.
  return TRUE;  // the window stays until the shell tears it down
}

void GtkWebviewShell::request_exit() {
  // Repeated signals or close clicks do nothing, and so does a request made when no loop is
  // running.
  if (exiting_ || !loop_) return;
  exiting_ = true;
  // The window disappears at once, before the exit_requested hook runs and the loop quits.
  window_->hide_now();
  if (hooks().exit_requested) hooks().exit_requested();
  g_main_loop_quit(loop_);
}

void GtkWebviewShell::tear_down() {
  // Events are stopped first, so none queued earlier reach a window being destroyed.
  stop_events();
  if (bridge_) bridge_->detach();
  if (window_) window_->destroy_now();
  // Without its last view and its context the web engine ends its processes.
  context_.reset();
  site_data_.reset();
  // The engine lets its processes go from the event loop. When the loop no
  // longer runs, give it the pending work here.
  if (!loop_) {
    // The loop runs non-blocking iterations and stops early once nothing is pending, with at most
    // kTeardownRounds rounds.
    for (int round = 0; round < kTeardownRounds && g_main_context_pending(nullptr); ++round) {
      g_main_context_iteration(nullptr, FALSE);
    }
  }
}

}  // namespace
}  // namespace gtk

Result<std::unique_ptr<WebviewShell>> build_webview_shell(const ShellSettings& settings, ShellHooks hooks) {
  // This is the Linux entry point: it builds the GTK shell and returns it as the generic
  // WebviewShell.
  auto shell = gtk::GtkWebviewShell::build(settings, std::move(hooks));
  if (!shell) return fail(shell.error());
  return std::unique_ptr<WebviewShell>(std::move(*shell));
}

}  // namespace wrenfold::webview
