// The smallest GTK + WebKitGTK window that shows a page: the reference for
// the shell's resident memory. Once the page has loaded and settled (2 s)
// it prints its VmRSS, then stays up, so that its web engine's processes
// can be measured too, until it is ended (SIGTERM) or its window closed.
//   minimal_webview <url>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <string>

static std::string status_line(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return line;
  }
  return key;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 1000);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     g_timeout_add(2000, +[](gpointer) -> gboolean {
                       std::printf("minimal GTK + WebKitGTK window: %s\n", status_line("VmRSS").c_str());
                       std::fflush(stdout);
                       return G_SOURCE_REMOVE;
                     }, nullptr);
                   }), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
