// Where the web view keeps its site data (local storage, cookies, cache):
// a persistent store below the program's data folder.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "webview/gtk/gobject_ref.h"
#include "lib/result.h"

namespace wrenfold::webview::gtk {

// The folder "<data_folder>/webview", created owner-only when missing.
std::string site_data_folder(const std::string& data_folder);

// A persistent website data manager keeping everything in
// site_data_folder(data_folder). UI thread.
Result<GObjectRef<WebKitWebsiteDataManager>> open_site_data(const std::string& data_folder);

}  // namespace wrenfold::webview::gtk
