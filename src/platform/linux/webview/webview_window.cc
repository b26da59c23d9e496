/*
 * Carries out the Window operations for a GTK toplevel that holds a WebKit web view, by running
 * each one through ui_->call. Inside that call, on_window first checks that window_ is still set
 * and fails with "the window has been closed" if it is not. The *_now members work directly on
 * window_ and view_ without that hop. destroy_now clears both pointers before tearing them down,
 * so every later Window call reports the closed text. The destructor runs destroy_now too.
 */
#include "platform/linux/webview/webview_window.h"

#include "platform/linux/webview/icon_pixbuf.h"

namespace wrenfold::platform::gtk {
namespace {

constexpr const char* kClosedText = "the window has been closed";

// Empty input is rejected first; otherwise GLib's URI parser judges the encoded string. GLib's
// message, when it gives one, is added to the failure, and the GError is freed.
Status check_url(const std::string& url) {
  if (url.empty()) return fail("cannot navigate to an empty URL");
  GError* error = nullptr;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_ENCODED, &error)) {
    std::string why = error ? error->message : "not a URL";
    g_clear_error(&error);
    return fail("cannot navigate to an invalid URL: " + why);
  }
  return {};
}

}  // namespace

WebviewWindow::WebviewWindow(std::shared_ptr<UiThread> ui, std::string label, GtkWidget* window, WebKitWebView* view)
    : ui_(std::move(ui)), label_(std::move(label)), window_(window), view_(view) {}

WebviewWindow::~WebviewWindow() { destroy_now(); }

Status WebviewWindow::on_window(std::function<Status()> work) {
  // The window_ check runs inside the UI-thread call, which is where destroy_now clears window_,
  // so work never sees a null window.
  return ui_->call<void>([this, &work]() -> Status {
    if (!window_) return fail(kClosedText);
    return work();
  });
}

Status WebviewWindow::navigate(const std::string& url) {
  // Validation runs on the calling thread, so a bad URL fails before any call reaches the UI
  // thread.
  if (auto valid = check_url(url); !valid) return valid;
  return on_window([&]() -> Status {
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  });
}

Status WebviewWindow::show() {
  return on_window([&]() -> Status {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Status WebviewWindow::unminimize() {
  return on_window([&]() -> Status {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Status WebviewWindow::set_focus() {
  return on_window([&]() -> Status {
    gtk_window_present(GTK_WINDOW(window_));
    // Presenting raises the toplevel first; grabbing focus then sends keyboard input into the web
    // view itself.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

Status WebviewWindow::set_icon(const IconImage& icon) {
  return on_window([&]() -> Status {
    // The pixbuf is built on the UI thread. A conversion failure becomes this call's error and
    // leaves the current icon in place.
    auto pixbuf = icon_pixbuf(icon);
    if (!pixbuf) return fail(pixbuf.error());
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf->get());
    return {};
  });
}

Result<std::string> WebviewWindow::current_url() {
  return ui_->call<std::string>([this]() -> Result<std::string> {
    if (!window_) return fail(kClosedText);
    return url_now();
  });
}

std::string WebviewWindow::url_now() const {
  // Gives an empty string once the view is gone, or while WebKit has no URI for it.
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void WebviewWindow::hide_now() {
  if (window_) gtk_widget_hide(window_);
}

void WebviewWindow::destroy_now() {
  // The early return makes a second call, such as the destructor's after an explicit destroy, do
  // nothing.
  if (!window_) return;
  // window_ and view_ are cleared before GTK tears anything down, so from here on on_window and
  // current_url treat the window as closed.
  GtkWidget* window = std::exchange(window_, nullptr);
  // Ends the page's web process now rather than whenever the engine gets
  // to it.
  webkit_web_view_terminate_web_process(std::exchange(view_, nullptr));
  gtk_widget_hide(window);
  gtk_widget_destroy(window);
}

}  // namespace wrenfold::platform::gtk
