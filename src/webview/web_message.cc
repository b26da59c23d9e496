#include "webview/web_message.h"

#include "lib/json/json_document.h"

namespace wrenfold::webview {
namespace {

using nlohmann::json;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<std::uint64_t> bridge_call_id(std::string_view text) {
  // Only the message and its call are kept, whatever the rest holds: an
  // oversized or too deep message still has its call answered (with the
  // bridge's error).
  auto document = wrenfold::json::parse_json_document(text, 2);
  if (!document) return std::nullopt;
  const json& message = document->value;
  if (!message.is_object()) return std::nullopt;
  auto call = message.find("call");
  if (call == message.end() || !call->is_object()) return std::nullopt;
  auto id = call->find("id");
  if (id == call->end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

std::string reply_message(std::uint64_t id, const webview::CommandResult& result) {
  return dump(result ? json{{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", *result}}
                     : json{{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", result.error()}});
}

std::string event_message(const std::string& event, const nlohmann::json& payload) {
  return dump(json{{"kind", "event"}, {"event", event}, {"payload", dump(payload)}});
}

}  // namespace wrenfold::webview
