// The messages the page-side script bridge sends to the shell, and the
// shell's answers to them. Every message is untrusted text from a web page
// and is parsed strictly.
#pragma once

#include <cstddef>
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

// Every page message is bounded before anything of it is kept: at most
// this many bytes, and arrays and objects nested at most this deep (the
// message itself is depth 1, its call 2, a command's arguments 3). A page
// builds its message text itself if it likes, so the engine's own limits do
// not hold here; past these bounds the page gets the ordinary bridge error.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1 << 20;
inline constexpr std::size_t kMaxBridgeMessageDepth = 64;

// Letters, digits and "-", "/", ":", "_"; at least one character.
bool is_event_name(std::string_view name);

// Parses one bridge message: {"page": URL, "call": {"id": N, "kind": ...}}
// where the call is one of
//   {"id", "kind": "invoke", "command"[, "args": OBJECT]}
//   {"id", "kind": "listen", "event"}
//   {"id", "kind": "unlisten", "event", "listener"}
//   {"id", "kind": "emit", "event", "payload"}
// and nothing else, within the bounds above.
Result<BridgeRequest> parse_bridge_request(std::string_view text);

// The answer to one message: {"ok": true, "value": V} or
// {"ok": false, "error": TEXT}.
std::string bridge_reply_text(const webview::CommandResult& result);

}  // namespace wrenfold::webview
