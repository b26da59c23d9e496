// The native side of the script bridge: receives the relay's messages from
// the window's top document, turns them into command calls, carries the
// answers back, and hands shell events to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "webview/gtk/bridge_script.h"
#include "webview/gtk/gobject_ref.h"
#include "webview/ui_thread.h"
#include "lib/result.h"
#include "webview/webview_shell.h"

namespace wrenfold::webview::gtk {

class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
 public:
  using CommandHandler = std::function<void(const CommandCall&, CommandReply)>;

  // A content manager with the bridge's scripts and message handler. UI thread.
  static Result<std::shared_ptr<ScriptBridge>> create(std::shared_ptr<UiThread> ui, std::string window_label,
                                                      CommandHandler handler);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // The web view must be created with this content manager.
  WebKitUserContentManager* content_manager() const { return manager_.get(); }

  // UI thread: the web view whose page the bridge serves; its URL is the
  // page URL of every call.
  void attach(WebKitWebView* view) { view_ = view; }
  // UI thread: the web view goes away; open calls are answered with an error.
  void detach();

  // UI thread: hands one event to the page's listeners.
  void deliver(const std::string& event, const std::string& payload_json);

 private:
  struct ReplyRef {
    WebKitScriptMessageReply* reply = nullptr;
    explicit ReplyRef(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    ReplyRef(ReplyRef&& other) noexcept : reply(std::exchange(other.reply, nullptr)) {}
    ReplyRef(const ReplyRef&) = delete;
    ReplyRef& operator=(const ReplyRef&) = delete;
    ~ReplyRef() {
      if (reply) webkit_script_message_reply_unref(reply);
    }
  };
  struct PendingReply {
    ReplyRef reply;
    GObjectRef<JSCContext> context;
  };

  ScriptBridge(std::shared_ptr<UiThread> ui, std::string window_label, CommandHandler handler);
  Status install();

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  // UI thread: answers the open call with this number, once.
  void finish(std::uint64_t number, const CommandResult& result);
  CommandReply reply_for(std::uint64_t number);

  const std::shared_ptr<UiThread> ui_;
  const std::string window_label_;
  const CommandHandler handler_;
  const BridgeChannels channels_;
  GObjectRef<WebKitUserContentManager> manager_;
  WebKitWebView* view_ = nullptr;                    // UI thread only
  std::map<std::uint64_t, PendingReply> pending_;    // UI thread only
  std::uint64_t next_call_ = 1;                      // UI thread only
};

}  // namespace wrenfold::webview::gtk
