// The messages the page-side script bridge sends to the shell, and the
// shell's answers to them. Every message is untrusted text from a web page
// and is parsed strictly.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "webview/webview_shell.h"

namespace wrenfold::webview {

// Command names the event facility of the bridge turns into.
inline constexpr const char* kEventListenCommand = "event:listen";
inline constexpr const char* kEventUnlistenCommand = "event:unlisten";
inline constexpr const char* kEventEmitCommand = "event:emit";

struct BridgeRequest {
  std::string page_url;     // the sending document's URL, as the relay saw it
  std::string command;      // a page command or one of the event commands
  nlohmann::json arguments; // see CommandCall::arguments
};

// Letters, digits and "-", "/", ":", "_"; at least one character.
bool is_event_name(std::string_view name);

// Parses one bridge message: {"page": URL, "call": {"id": N, "kind": ...}}
// where the call is one of
//   {"id", "kind": "invoke", "command"[, "args": OBJECT]}
//   {"id", "kind": "listen", "event"}
//   {"id", "kind": "unlisten", "event", "listener"}
//   {"id", "kind": "emit", "event", "payload"}
// and nothing else.
Result<BridgeRequest> parse_bridge_request(std::string_view text);

// The answer to one message: {"ok": true, "value": V} or
// {"ok": false, "error": TEXT}.
std::string bridge_reply_text(const webview::CommandResult& result);

}  // namespace wrenfold::webview
