/*
 * Presents a GTK toplevel holding a WebKit web view as a Window: each *_impl turns one Window
 * operation into GTK or WebKit calls and returns an empty Status when it succeeds. The constructor
 * hands the view to the NavigationGuard. It also watches the inspector's "closed" signal so
 * devtools_open_ follows the user closing the tools. load_now tells the guard about the shell's
 * load both before and after asking the view, so the guard lets that navigation through.
 * destroy_now clears window_ and view_ first, so a second destroy_now, hide_now, load_now and
 * url_now then do nothing. Next it disconnects the handlers bound to this object, and only then
 * destroys the widgets.
 */
#include "webview/gtk/gtk_window.h"

#include "webview/gtk/icon_pixbuf.h"
#include "webview/gtk/window_activation.h"

namespace wrenfold::webview::gtk {

GtkWebviewWindow::GtkWebviewWindow(std::shared_ptr<UiThread> ui, std::string label, GtkWidget* window,
                                   WebKitWebView* view, std::string asset_root_url,
                                   std::function<void(const std::string&)> open_in_browser,
                                   std::function<void(const std::string&)> log)
    : Window(std::move(ui), std::move(label)),
      window_(window),
      view_(view),
      guard_(std::move(asset_root_url), std::move(open_in_browser), std::move(log)) {
  // The guard's handlers are bound to guard_, which lives as long as this window; destroy_now
  // detaches them before the view goes.
  if (view_) guard_.attach(view_);
  if (WebKitWebInspector* inspector = view_ ? webkit_web_view_get_inspector(view_) : nullptr) {
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
    // swapped connection passes `this` as its first argument, and destroy_now disconnects it by
    // that same data.
    g_signal_connect_swapped(inspector, "closed",
                             G_CALLBACK(+[](GtkWebviewWindow* self) { self->devtools_open_ = false; }), this);
  }
}

GtkWebviewWindow::~GtkWebviewWindow() { destroy_now(); }

Status GtkWebviewWindow::navigate_impl(const std::string& url) {
  // Goes through load_now so the guard counts this as the shell's own load and not a page-made
  // navigation.
  load_now(url);
  return {};
}

Status GtkWebviewWindow::show_impl() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkWebviewWindow::unminimize_impl() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status GtkWebviewWindow::set_focus_impl() {
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Status GtkWebviewWindow::set_icon_impl(const IconImage& icon) {
  auto pixbuf = icon_pixbuf(icon);
  if (!pixbuf) return fail(pixbuf.error());
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf->get());
  return {};
}

Status GtkWebviewWindow::present_impl(const Activation& activation) {
  // Shown and deiconified before presenting, and focus goes to the web view only after the window
  // is raised.
  gtk_widget_show_all(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  present_with_activation(GTK_WINDOW(window_), activation.activation_token, activation.startup_id);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Status GtkWebviewWindow::toggle_maximize_impl() {
  GtkWindow* window = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return {};
}

Status GtkWebviewWindow::set_devtools_open_impl(bool open) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  if (!inspector) return fail("the web view has no developer tools");
  if (open) {
    // The inspector is only usable once developer extras are enabled in the view's settings, so
    // they are enabled before showing it.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    webkit_web_inspector_show(inspector);
  } else {
    webkit_web_inspector_close(inspector);
  }
  devtools_open_ = open;
  // Sticky: stays true after the tools close, because destroy_now must skip ending the web process
  // once they have ever been open.
  devtools_used_ = devtools_used_ || open;
  return {};
}

std::string GtkWebviewWindow::url_now() const {
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void GtkWebviewWindow::load_now(const std::string& url) {
  if (!view_) return;
  guard_.expect_shell_load(url);
  webkit_web_view_load_uri(view_, url.c_str());
  // The engine may spell the URL differently than it was asked, e.g. with a trailing slash;
  // recording both lets the guard match either form.
  guard_.expect_shell_load_spelled(url_now());
}

void GtkWebviewWindow::hide_now() {
  if (window_) gtk_widget_hide(window_);
}

void GtkWebviewWindow::destroy_now() {
  if (!window_) return;
  // Cleared before anything else so is_open_impl reports closed and a repeated call returns at the
  // check above.
  GtkWidget* window = std::exchange(window_, nullptr);
  guard_.detach();
  if (WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_)) {
    // Removes the "closed" handler bound to this, so it cannot write devtools_open_ after the
    // window is gone.
    g_signal_handlers_disconnect_by_data(inspector, this);
  }
  // Ends the page's web process now rather than whenever the engine gets
  // to it. Not once the developer tools have been open: the engine then
  // fails while it disposes of the view whose process it has lost.
  WebKitWebView* view = std::exchange(view_, nullptr);
  if (!devtools_used_) webkit_web_view_terminate_web_process(view);
  gtk_widget_hide(window);
  gtk_widget_destroy(window);
}

}  // namespace wrenfold::webview::gtk
