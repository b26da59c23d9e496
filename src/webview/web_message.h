// The shell's side of a script bridge that carries calls and answers as
// web messages (WebView2): the call number of a page's request, and the
// JSON texts that answer a call and hand an event to the page:
//   {"kind": "reply", "id": N, "ok": true, "value": V}
//   {"kind": "reply", "id": N, "ok": false, "error": TEXT}
//   {"kind": "event", "event": NAME, "payload": JSON-TEXT}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webview/webview_shell.h"

namespace wrenfold::webview {

// The page's number for the call in a bridge message ({"call": {"id": N}},
// N an unsigned integer), or nothing when the message has none: such a
// message cannot be answered.
std::optional<std::uint64_t> bridge_call_id(std::string_view text);

std::string reply_message(std::uint64_t id, const webview::CommandResult& result);
// The payload travels as JSON text, so that every listener parses its own copy.
std::string event_message(const std::string& event, const nlohmann::json& payload);

}  // namespace wrenfold::webview
