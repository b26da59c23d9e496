// The script bridge's transport in WebKitGTK: the relay's script messages
// (with a reply each) from the window's top document go to the shared
// bridge with the web view's URL as their sender, the answers go back as
// the messages' replies, and shell events reach the page through a
// function run in the relay's world.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "webview/gtk/bridge_script.h"
#include "webview/gtk/gobject_ref.h"
#include "webview/script_bridge.h"
#include "webview/ui_thread.h"

namespace wrenfold::webview::gtk {

class BridgeTransport {
 public:
  // A content manager with the bridge's scripts and message handler. UI thread.
  static Result<std::unique_ptr<BridgeTransport>> create(std::shared_ptr<UiThread> ui, std::string window_label,
                                                         ScriptBridge::CommandHandler handler);
  ~BridgeTransport();
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // The web view must be created with this content manager.
  WebKitUserContentManager* content_manager() const { return manager_.get(); }

  // UI thread: the web view whose page the bridge serves; its URL is the
  // page URL of every call.
  void attach(WebKitWebView* view);
  // UI thread: the web view goes away; open calls are answered with an error.
  void detach();

  // UI thread: hands one event to the page's listeners.
  void deliver(const std::string& event, const nlohmann::json& payload);

 private:
  explicit BridgeTransport(std::shared_ptr<ScriptBridge> bridge);
  Status install();

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);

  const std::shared_ptr<ScriptBridge> bridge_;
  const BridgeChannels channels_;
  GObjectRef<WebKitUserContentManager> manager_;
  WebKitWebView* view_ = nullptr;  // UI thread only
};

}  // namespace wrenfold::webview::gtk
