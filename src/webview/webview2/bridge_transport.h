// The script bridge's transport in WebView2: the web messages of the
// top-level web view (never those of frames) go to the shared bridge with
// the message's Source as their sender; answers and events go back to the
// top document as JSON web messages; each ContentLoading starts a new
// document, whose predecessor's answers are dropped (the new document's own
// calls sent before it, from its navigation's start on, go with it).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "WebView2.h"
#include "webview/script_bridge.h"
#include "webview/ui_thread.h"
#include "webview/webview2/com_callback.h"

namespace wrenfold::webview::webview2 {

class BridgeTransport : public std::enable_shared_from_this<BridgeTransport> {
 public:
  BridgeTransport(std::shared_ptr<UiThread> ui, std::string window_label, ScriptBridge::CommandHandler handler);
  ~BridgeTransport();
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // UI thread: serves the pages of `view`. Error: the web view's refusal.
  Status attach(ICoreWebView2* view);
  // UI thread: the web view goes away (its handlers removed, unless the
  // engine has dropped them itself: a browser process that ended); open
  // calls get no answer.
  void detach(bool remove_handlers = true);
  // Any thread, without an engine call: forgets the web view; for a
  // destruction away from the UI thread.
  void abandon();
  // UI thread: hands one event to the top document.
  void deliver(const std::string& event, const nlohmann::json& payload);

 private:
  class Answer;

  void receive(const std::string& source, std::string text);
  // Posts one JSON message to the top document, if there still is one.
  void post(const std::string& json_text);

  const std::shared_ptr<UiThread> ui_;
  const std::shared_ptr<ScriptBridge> bridge_;
  ComPtr<ICoreWebView2> view_;          // UI thread only, like all below
  EventRegistrationToken message_token_{};
  EventRegistrationToken starting_token_{};
  EventRegistrationToken loading_token_{};
  bool message_registered_ = false;
  bool starting_registered_ = false;
  bool loading_registered_ = false;
};

}  // namespace wrenfold::webview::webview2
