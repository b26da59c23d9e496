/*
 * Opens a persistent WebKit website data manager kept under "<data_folder>/webview", creating that
 * folder owner-only first, with the cache in its cache subfolder and cookies in an SQLite file
 * beside it. Each failure comes back as a Result error naming the folder, with the OS message and
 * number when creating the folder fails.
 */
#include "webview/gtk/site_data.h"

#include <cerrno>
#include <system_error>

namespace wrenfold::webview::gtk {

std::string site_data_folder(const std::string& data_folder) { return data_folder + "/webview"; }

Result<GObjectRef<WebKitWebsiteDataManager>> open_site_data(const std::string& data_folder) {
  if (data_folder.empty()) return fail("no data folder for the web view's site data");
  std::string folder = site_data_folder(data_folder);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    // errno is read straight away because building the message strings below could change it.
    int code = errno;
    return fail("cannot create " + folder + ": " + std::generic_category().message(code) + " (os error " +
                std::to_string(code) + ")");
  }
  std::string cache = folder + "/cache";
  auto manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  if (!manager) return fail("cannot create the web view's site data store in " + folder);
  std::string cookies = folder + "/cookies.sqlite";
  // The cookie manager is pointed at its own SQLite file so cookies are stored in the same folder
  // as the other site data.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace wrenfold::webview::gtk
