// The native side of the script bridge in WebView2: takes the web messages
// of the top-level web view (never those of frames), judges each by the URL
// of the document that sent it (the event's Source), turns it into a
// command call, and posts the answer back as JSON to the top document, but
// only while that is still the document that asked: once a new document
// has started to load, answers to the old one are dropped.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "WebView2.h"
#include "webview/webview_shell.h"
#include "webview/webview2/com_callback.h"
#include "webview/ui_thread.h"

namespace wrenfold::webview::webview2 {

class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
 public:
  using CommandHandler = std::function<void(const CommandCall&, CommandReply)>;

  ScriptBridge(std::shared_ptr<UiThread> ui, std::string window_label, CommandHandler handler);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // UI thread: serves the pages of `view`. Error: the web view's refusal.
  Status attach(ICoreWebView2* view);
  // UI thread: the web view goes away (its handlers removed); open calls
  // get no answer.
  void detach();
  // Any thread, without an engine call: forgets the web view; for a
  // destruction away from the UI thread.
  void abandon();
  // UI thread: hands one event to the top document.
  void deliver(const std::string& event, const nlohmann::json& payload);

 private:
  struct Pending {
    std::uint64_t page_id = 0;     // the page's number for the call
    std::uint64_t document = 0;    // the document generation that asked
  };

  void handle(const std::string& source, const std::string& text);
  void finish(std::uint64_t number, const CommandResult& result);
  CommandReply reply_for(std::uint64_t number);
  void post(const std::string& json_text);

  const std::shared_ptr<UiThread> ui_;
  const std::string window_label_;
  const CommandHandler handler_;
  ComPtr<ICoreWebView2> view_;          // UI thread only, like all below
  EventRegistrationToken message_token_{};
  EventRegistrationToken loading_token_{};
  bool message_registered_ = false;
  bool loading_registered_ = false;
  std::uint64_t document_ = 0;          // new document generation on each ContentLoading
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_call_ = 1;
};

}  // namespace wrenfold::webview::webview2
