/*
 * Each message gets a rising call number and an OpenCall entry stamped with the current document
 * generation before it is judged. Every outcome, whether an immediate failure or a handler's
 * answer, ends in finish, which removes the entry and sends only if the generation still matches.
 * Handler answers return to the UI thread through ui_ and reach the bridge by weak pointer.
 */
#include "webview/script_bridge.h"

#include <utility>

#include "webview/bridge_request.h"
#include "webview/page_origin.h"
#include "webview/reply_once.h"
#include "webview/window.h"

namespace wrenfold::webview {

ScriptBridge::ScriptBridge(std::shared_ptr<UiThread> ui, std::string window_label, CommandHandler handler,
                           SenderSource sender)
    : ui_(std::move(ui)), window_label_(std::move(window_label)), handler_(std::move(handler)), sender_(sender) {}

std::shared_ptr<ScriptBridge> ScriptBridge::create(std::shared_ptr<UiThread> ui, std::string window_label,
                                                   CommandHandler handler, SenderSource sender) {
  // The constructor is private, so make_shared cannot reach it. Owning the object by shared_ptr is
  // what lets weak_from_this work in reply_for.
  return std::shared_ptr<ScriptBridge>(new ScriptBridge(std::move(ui), std::move(window_label), std::move(handler), sender));
}

void ScriptBridge::attach() { attached_ = true; }

void ScriptBridge::detach() {
  attached_ = false;
  while (!open_calls_.empty()) finish(open_calls_.begin()->first, fail(Window::kClosedText));
  // Whatever web view comes next shows a new document.
  ++document_;
  navigation_calls_from_.reset();
}

void ScriptBridge::navigation_started() { navigation_calls_from_ = next_call_; }

void ScriptBridge::new_document(std::optional<std::string> url) {
  ++document_;
  auto from = std::exchange(navigation_calls_from_, std::nullopt);
  if (!url || !from) return;
  for (auto& [number, call] : open_calls_) {
    // Suppose document_ was 3 and a call arrived after navigation_started, stamped 3. It is now
    // raised to 4, so 3 + 1 == 4. If its sender URL equals the new document's, the call is
    // restamped 4 and its answer reaches that document.
    if (number >= *from && call.document + 1 == document_ && call.sender_url == *url) call.document = document_;
  }
}

void ScriptBridge::abandon() { open_calls_.clear(); }

void ScriptBridge::receive(BridgeMessage message) {
  // Numbers start at 1 and only grow, so no two open calls share a key.
  std::uint64_t number = next_call_++;
  open_calls_.emplace(number, OpenCall{std::move(message.answer), document_, message.sender_url});
  handle(number, message);
}

void ScriptBridge::handle(std::uint64_t number, BridgeMessage& message) {
  if (!attached_) return finish(number, fail(Window::kClosedText));
  if (!message.text) return finish(number, fail("invalid bridge request"));
  auto request = parse_bridge_request(*message.text);
  if (!request) return finish(number, fail(request.error()));
  if (sender_ == SenderSource::current_url && !same_origin(request->page_url, message.sender_url)) {
    return finish(number, fail("the page changed before the call could be handled"));
  }
  if (!handler_) return finish(number, fail("command " + request->command + " not found"));
  // The sender is the document the engine names, not what the page says
  // about itself.
  CommandCall call{request->command, window_label_, message.sender_url, std::move(request->arguments)};
  handler_(call, reply_for(number));
}

CommandReply ScriptBridge::reply_for(std::uint64_t number) {
  return reply_once([ui = ui_, bridge = weak_from_this(), number](CommandResult result) {
    ui->post([bridge, number, result = std::move(result)] {
      // If the bridge is already destroyed, the answer is dropped. finish also ignores a number
      // that was already finished or cleared by abandon.
      if (auto alive = bridge.lock()) alive->finish(number, result);
    });
  });
}

void ScriptBridge::finish(std::uint64_t number, const CommandResult& result) {
  auto found = open_calls_.find(number);
  if (found == open_calls_.end()) return;
  // The entry is erased before the generation check, so even a stale answer closes its call.
  OpenCall call = std::move(found->second);
  open_calls_.erase(found);
  // The document that asked is gone: its successor gets nothing of it.
  if (call.document != document_) return;
  call.answer->send(result);
}

}  // namespace wrenfold::webview
