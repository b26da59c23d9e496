#include "webview/web_message.h"

namespace wrenfold::webview {
namespace {

using nlohmann::json;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<std::uint64_t> bridge_call_id(std::string_view text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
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
