/*
 * Turns one untrusted bridge message into a BridgeRequest, and turns a command result into reply
 * text. Parsing first bounds the raw size, then parses with a depth limit and refuses duplicate
 * members. It then checks the exact key set of the outer message and of each call kind. The invoke
 * kind passes its command and optional args through, while listen, unlisten and emit become the
 * event commands with an arguments object built here. Every kept value is moved out of the parsed
 * document.
 */
#include "webview/bridge_request.h"

#include <initializer_list>
#include <utility>

#include "lib/json/json_document.h"

namespace wrenfold::webview {
namespace {

using nlohmann::json;

// Size and depth each get their own text; every other structural failure shares kInvalid.
constexpr const char* kInvalid = "invalid bridge request";
constexpr const char* kTooLarge = "bridge request too large";
constexpr const char* kTooDeep = "bridge request nested too deeply";

// The size check rules out extra keys, and contains rules out missing ones. For example, against
// {"id","kind","command"} the object {"id":1,"kind":"invoke","command":"x","extra":0} fails
// because its size is 4, not 3.
bool has_exactly(const json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool is_event_field(const json& value) {
  // The value must be a string that passes is_event_name, so numbers and "" fail.
  return value.is_string() && is_event_name(value.get_ref<const std::string&>());
}

}  // namespace

// The check is per byte and ASCII-only, so any UTF-8 multi-byte character fails. For example,
// "app:ready/1" passes, while "a b" fails at the space.
bool is_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  // The size is checked before parsing, so oversized text is never parsed. A message of exactly
  // kMaxBridgeMessageBytes bytes is still accepted.
  if (text.size() > kMaxBridgeMessageBytes) return fail(kTooLarge);
  auto document = wrenfold::json::parse_json_document(text, kMaxBridgeMessageDepth);
  // When both flags are set, the duplicate wins, because it is checked first and gives kInvalid
  // rather than kTooDeep.
  if (!document || document->duplicate_member) return fail(kInvalid);
  if (document->too_deep) return fail(kTooDeep);
  json& message = document->value;
  if (!has_exactly(message, {"page", "call"}) || !message["page"].is_string()) return fail(kInvalid);
  // What is kept of the message is moved out of it, never copied.
  json& call = message["call"];
  // The id must be an unsigned JSON integer, so -1 or 1.5 fails. Its value is checked but never
  // stored in the request.
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_unsigned() || !call.contains("kind") ||
      !call["kind"].is_string()) {
    return fail(kInvalid);
  }
  BridgeRequest request;
  // Moving leaves a moved-from string in the document, which is not read for it again.
  request.page_url = std::move(message["page"].get_ref<std::string&>());
  // A reference, not a copy. It stays valid because later steps move only other members of `call`.
  const std::string& kind = call["kind"].get_ref<const std::string&>();
  if (kind == "invoke") {
    // The args member is optional. When present it must be an object, and the call must then have
    // exactly four keys.
    const bool with_args = call.contains("args");
    if (with_args ? !has_exactly(call, {"id", "kind", "command", "args"}) || !call["args"].is_object()
                  : !has_exactly(call, {"id", "kind", "command"})) {
      return fail(kInvalid);
    }
    // An empty command name is refused. No other character rule applies to commands here.
    if (!call["command"].is_string() || call["command"].get_ref<const std::string&>().empty()) return fail(kInvalid);
    request.command = std::move(call["command"].get_ref<std::string&>());
    // Without args, arguments keeps its default JSON value (null).
    if (with_args) request.arguments = std::move(call["args"]);
    return request;
  }
  if (kind == "listen") {
    // The result is kEventListenCommand with arguments {"event": NAME}.
    if (!has_exactly(call, {"id", "kind", "event"}) || !is_event_field(call["event"])) return fail(kInvalid);
    request.command = kEventListenCommand;
    request.arguments = json::object();
    request.arguments["event"] = std::move(call["event"]);
    return request;
  }
  if (kind == "unlisten") {
    // The listener number must be unsigned and is passed on as arguments["id"]. It is distinct
    // from the call's own id.
    if (!has_exactly(call, {"id", "kind", "event", "listener"}) || !is_event_field(call["event"]) ||
        !call["listener"].is_number_unsigned()) {
      return fail(kInvalid);
    }
    request.command = kEventUnlistenCommand;
    request.arguments = json::object();
    request.arguments["event"] = std::move(call["event"]);
    request.arguments["id"] = std::move(call["listener"]);
    return request;
  }
  if (kind == "emit") {
    // The payload may be any JSON value, null included; only its presence is required.
    if (!has_exactly(call, {"id", "kind", "event", "payload"}) || !is_event_field(call["event"])) {
      return fail(kInvalid);
    }
    request.command = kEventEmitCommand;
    request.arguments = json::object();
    request.arguments["event"] = std::move(call["event"]);
    request.arguments["payload"] = std::move(call["payload"]);
    return request;
  }
  // Any other kind, including a different letter case such as "Invoke", is invalid.
  return fail(kInvalid);
}

std::string bridge_reply_text(const CommandResult& result) {
  json reply = result ? json{{"ok", true}, {"value", *result}} : json{{"ok", false}, {"error", result.error()}};
  // The output is compact (indent -1) and keeps non-ASCII as is. Invalid UTF-8 in strings is
  // replaced with U+FFFD instead of throwing.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace wrenfold::webview
