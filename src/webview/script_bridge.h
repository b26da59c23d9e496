// The shell's side of the script bridge, the same for every engine: takes
// each message the top document sends, judges where it comes from, turns
// it into a command call, keeps the call open until its answer, and hands
// the answer back once, to the document that asked, never to a later one.
//
// An engine supplies only the transport: it hands over each message with
// its own word for the sender and the way back for the answer, says when a
// new document starts and when the web view goes, and carries events to
// the page itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "webview/ui_thread.h"
#include "webview/webview_shell.h"

namespace wrenfold::webview {

// One call's way back to the document that made it. UI thread.
class BridgeAnswer {
 public:
  virtual ~BridgeAnswer() = default;
  // Called at most once; does nothing when the engine can no longer carry it.
  virtual void send(const CommandResult& result) = 0;
};

// What the engine's word for a message's sender names.
enum class SenderSource {
  // The document that sent the message (WebView2: the message's Source).
  sending_document,
  // Only the web view's current URL (WebKitGTK's script messages carry no
  // sender). It moves on as soon as a navigation starts, while the old
  // document can still send: a message whose own page URL is on another
  // origin is refused rather than given the new page's rights.
  current_url,
};

struct BridgeMessage {
  std::optional<std::string> text;       // as the page sent it; nothing: not a string
  std::string sender_url;                // the engine's word for the sender (see SenderSource)
  std::unique_ptr<BridgeAnswer> answer;  // never null
};

class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
 public:
  using CommandHandler = std::function<void(const CommandCall&, CommandReply)>;

  // Calls from the window `window_label` go to `handler` (none: every
  // command is unknown). Answers may come from any thread; `ui` brings them
  // back to the UI thread.
  static std::shared_ptr<ScriptBridge> create(std::shared_ptr<UiThread> ui, std::string window_label,
                                              CommandHandler handler, SenderSource sender);
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // UI thread, like all below unless said otherwise.
  // A web view is served from now on.
  void attach();
  // The web view goes: every open call is answered with "the window has
  // been closed" (the engine carries what it still can), and so is every
  // message until the next attach; answers still on their way are dropped.
  void detach();
  // A top-level navigation starts (WebView2: NavigationStarting). The new
  // document's first messages may reach the shell before its start is
  // announced (the engine does not order the two): see new_document.
  void navigation_started();
  // A new document starts loading: answers to calls of older documents are
  // dropped, never handed to the new one. `url`, when the engine names the
  // new document: the calls received since the latest navigation_started()
  // whose sender is that URL came from the new document already and are
  // its own (a same-URL predecessor could have sent one of them too: it had
  // the same rights, and its call numbers are not the new document's).
  void new_document(std::optional<std::string> url = std::nullopt);
  // One message from the top document.
  void receive(BridgeMessage message);
  // Any thread, for a destruction away from the UI thread at the end of the
  // process: forgets the open calls without answering them.
  void abandon();

 private:
  struct OpenCall {
    std::unique_ptr<BridgeAnswer> answer;
    std::uint64_t document = 0;  // the document generation that asked
    std::string sender_url;      // the engine's word for the sender
  };

  ScriptBridge(std::shared_ptr<UiThread> ui, std::string window_label, CommandHandler handler, SenderSource sender);
  void handle(std::uint64_t number, BridgeMessage& message);
  // Answers the open call `number`, once.
  void finish(std::uint64_t number, const CommandResult& result);
  CommandReply reply_for(std::uint64_t number);

  const std::shared_ptr<UiThread> ui_;
  const std::string window_label_;
  const CommandHandler handler_;
  const SenderSource sender_;
  bool attached_ = false;                      // UI thread only, like all below
  std::uint64_t document_ = 0;
  std::map<std::uint64_t, OpenCall> open_calls_;
  std::uint64_t next_call_ = 1;
  // The first call received since the latest navigation_started(), if one
  // started since the last new document.
  std::optional<std::uint64_t> navigation_calls_from_;
};

}  // namespace wrenfold::webview
