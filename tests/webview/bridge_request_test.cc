/*
 * Tests parse_bridge_request and bridge_reply_text. A well-formed call of kind invoke, listen,
 * unlisten or emit becomes a command name with its arguments, and the three event kinds map to
 * "event:" commands. Any malformed message is refused with one fixed error. Size and nesting
 * limits have errors of their own, and replies wrap either a value or an error text as JSON.
 */
#include "webview/bridge_request.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold::webview {
namespace {

using nlohmann::json;

// The page can be any JSON value, so refused cases can pass a number such as 5.
std::string message(const json& call, const json& page = "wrenfold://localhost/") {
  return json{{"page", page}, {"call", call}}.dump();
}

TEST(BridgeRequest, WellFormedCallsBecomeCommands) {
  struct Case {
    json call;
    std::string command;
    json arguments;
  };
  // Invoke without "args" yields null arguments, while an object is passed on unchanged.
  // Unlisten's "listener" comes back under "id", and emit's payload is kept even when it is null
  // or holds non-ASCII text.
  const Case cases[] = {
      {{{"id", 1}, {"kind", "invoke"}, {"command", "app_version"}}, "app_version", nullptr},
      {{{"id", 6}, {"kind", "invoke"}, {"command", "window_title"}, {"args", {{"label", "main"}}}},
       "window_title",
       {{"label", "main"}}},
      {{{"id", 7}, {"kind", "invoke"}, {"command", "app_name"}, {"args", json::object()}}, "app_name", json::object()},
      {{{"id", 2}, {"kind", "listen"}, {"event", "desktop-update-progress"}},
       "event:listen",
       {{"event", "desktop-update-progress"}}},
      {{{"id", 3}, {"kind", "unlisten"}, {"event", "a/b:c_d"}, {"listener", 7}},
       "event:unlisten",
       {{"event", "a/b:c_d"}, {"id", 7}}},
      {{{"id", 4}, {"kind", "emit"}, {"event", "x"}, {"payload", {{"n", 1}, {"t", "中文"}}}},
       "event:emit",
       {{"event", "x"}, {"payload", {{"n", 1}, {"t", "中文"}}}}},
      {{{"id", 5}, {"kind", "emit"}, {"event", "x"}, {"payload", nullptr}}, "event:emit",
       {{"event", "x"}, {"payload", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call.dump());
    // A page with port, path and query checks that page_url is copied verbatim.
    auto request = parse_bridge_request(message(c.call, "http://127.0.0.1:5173/a?b=c"));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->page_url, "http://127.0.0.1:5173/a?b=c");
    EXPECT_EQ(request->command, c.command);
    EXPECT_EQ(request->arguments, c.arguments);
  }
}

TEST(BridgeRequest, AnythingElseIsRefused) {
  // Each text breaks one rule: empty, not JSON, not an object, no call or page, page not a string,
  // trailing text, or a bad command. Others break the args rule (extra key, array, string, null),
  // have a missing or wrong id, or an unknown kind. The rest have a bad event name, a missing or
  // non-integer listener, an emit without payload or with an extra key, or a duplicated "page"
  // key.
  const std::string texts[] = {
      "",
      "not json",
      "[]",
      R"({"page": "wrenfold://localhost/"})",
      R"({"call": {"id": 1, "kind": "invoke", "command": "x"}})",
      message({{"id", 1}, {"kind", "invoke"}, {"command", "x"}}, 5),
      message({{"id", 1}, {"kind", "invoke"}, {"command", "x"}}) + "x",
      message({{"id", 1}, {"kind", "invoke"}, {"command", ""}}),
      message({{"id", 1}, {"kind", "invoke"}, {"command", 3}}),
      message({{"id", 1}, {"kind", "invoke"}, {"command", "x"}, {"extra", 1}}),
      message({{"id", 1}, {"kind", "invoke"}, {"command", "x"}, {"args", json::array()}}),
      message({{"id", 1}, {"kind", "invoke"}, {"command", "x"}, {"args", "label"}}),
      message({{"id", 1}, {"kind", "invoke"}, {"command", "x"}, {"args", nullptr}}),
      message({{"id", 1}, {"kind", "invoke"}, {"command", "x"}, {"args", json::object()}, {"extra", 1}}),
      message({{"id", -1}, {"kind", "invoke"}, {"command", "x"}}),
      message({{"id", "1"}, {"kind", "invoke"}, {"command", "x"}}),
      message({{"kind", "invoke"}, {"command", "x"}}),
      message({{"id", 1}, {"kind", "launch"}, {"command", "x"}}),
      message({{"id", 1}, {"kind", "listen"}, {"event", ""}}),
      message({{"id", 1}, {"kind", "listen"}, {"event", "bad name"}}),
      message({{"id", 1}, {"kind", "listen"}, {"event", "ü"}}),
      message({{"id", 1}, {"kind", "listen"}}),
      message({{"id", 1}, {"kind", "unlisten"}, {"event", "x"}}),
      message({{"id", 1}, {"kind", "unlisten"}, {"event", "x"}, {"listener", -2}}),
      message({{"id", 1}, {"kind", "unlisten"}, {"event", "x"}, {"listener", 1.5}}),
      message({{"id", 1}, {"kind", "emit"}, {"event", "x"}}),
      message({{"id", 1}, {"kind", "emit"}, {"event", "x"}, {"payload", 1}, {"more", 2}}),
      R"({"page":"wrenfold://localhost/","page":"x","call":{"id":1,"kind":"invoke","command":"x"}})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto request = parse_bridge_request(text);
    ASSERT_FALSE(request);
    // Every refusal must carry exactly this text, whichever rule it broke.
    EXPECT_EQ(request.error(), "invalid bridge request");
  }
}

// `depth` arrays, one inside the other, as a command's arguments or an
// event's payload: "args" is the call's third level.
std::string nested_call(std::size_t depth, bool as_payload) {
  // Depth must be at least 1. For example, depth 3 gives {"a":[[]]}, and the whole message then
  // nests 2 + depth = 5 levels.
  std::string inner = "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  if (as_payload) return R"({"page":"p","call":{"id":9,"kind":"emit","event":"x","payload":)" + inner + "}}";
  return R"({"page":"p","call":{"id":9,"kind":"invoke","command":"x","args":)" + inner + "}}";
}

TEST(BridgeRequest, MessagesAreBoundedBeforeAnythingIsKept) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // About the size of the 200,000-level text but shallow, so it shows that text's refusal comes
  // from depth, not size.
  const std::string flat_args = R"({"page":"p","call":{"id":9,"kind":"invoke","command":"x","args":{"s":")" +
                                std::string(390'000, 'x') + R"("}}})";
  // The string alone is already at the byte limit, so the wrapper pushes the message over it.
  const std::string oversized = R"({"page":"p","call":{"id":9,"kind":"invoke","command":"x","args":{"s":")" +
                                std::string(kMaxBridgeMessageBytes, 'x') + R"("}}})";
  // With message depth 2 + depth, kMaxBridgeMessageDepth - 2 lands exactly on the limit and is
  // accepted, and one more level is refused.
  const Case cases[] = {
      // A page builds the text itself: 200,000 levels in 390 KB.
      {nested_call(200'000, false), "bridge request nested too deeply"},
      {nested_call(200'000, true), "bridge request nested too deeply"},
      {nested_call(kMaxBridgeMessageDepth - 2, false), nullptr},
      {nested_call(kMaxBridgeMessageDepth - 1, false), "bridge request nested too deeply"},
      {nested_call(kMaxBridgeMessageDepth - 2, true), nullptr},
      {flat_args, nullptr},
      {oversized, "bridge request too large"},
  };
  for (const auto& c : cases) {
    // Only the first 80 characters are traced, since some texts are hundreds of kilobytes long.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto request = parse_bridge_request(c.text);
    if (c.error) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), c.error);
    } else {
      ASSERT_TRUE(request) << request.error();
    }
  }
}

TEST(BridgeRequest, RepliesCarryValueOrErrorText) {
  EXPECT_EQ(json::parse(bridge_reply_text(json{{"a", 1}})), (json{{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(json::parse(bridge_reply_text(std::unexpected(std::string("出错了")))),
            (json{{"ok", false}, {"error", "出错了"}}));
  // Invalid UTF-8 in a value must not break the reply.
  auto text = bridge_reply_text(json(std::string("a\xff")));
  // Only checks that the reply parses as JSON, not what became of the invalid byte.
  EXPECT_TRUE(json::accept(text));
}

}  // namespace
}  // namespace wrenfold::webview
