/*
 * Checks the texts that travel between page and bridge. bridge_call_id reads an answerable call
 * number from a raw request. reply_message and event_message build the JSON the page receives, and
 * is_status_page_request decides which asset URLs are the page itself. Produced texts are parsed
 * back with nlohmann::json, so structure rather than spacing is compared.
 */
#include "webview/web_message.h"

#include <gtest/gtest.h>

#include <string>

#include "webview/asset_request.h"

namespace wrenfold::webview {
namespace {

using nlohmann::json;

TEST(WebMessage, OnlyAnUnsignedCallNumberCanBeAnswered) {
  EXPECT_EQ(bridge_call_id(R"({"page":"x","call":{"id":7,"kind":"invoke"}})"), 7u);
  // 9007199254740991 is 2^53 - 1, the largest integer a page script's numbers hold exactly, and it
  // still reads back unchanged.
  EXPECT_EQ(bridge_call_id(R"({"call":{"id":9007199254740991}})"), 9007199254740991u);
  // An id that is missing, negative, a string or a fraction yields no number. So do a call that is
  // not an object, a root that is an array, text that is not JSON, and empty text.
  for (const char* text : {R"({"page":"x"})", R"({"call":7})", R"({"call":{"id":-1}})", R"({"call":{"id":"7"}})",
                           R"({"call":{"id":1.5}})", R"({"call":{}})", R"([{"call":{"id":1}}])", "not json", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(bridge_call_id(text).has_value());
  }
  // However deep the arguments nest, the call is answerable (with the
  // bridge's error).
  const std::string deep = R"({"page":"x","call":{"id":8,"kind":"invoke","command":"x","args":{"a":)" +
                           std::string(200'000, '[') + std::string(200'000, ']') + "}}}";
  // Both bracket runs are 200,000 long, so the args value nests 200,000 arrays deep; the id is
  // still read as 8.
  EXPECT_EQ(bridge_call_id(deep), 8u);
}

TEST(WebMessage, RepliesCarryTheCallNumberAndTheValueOrTheError) {
  EXPECT_EQ(json::parse(reply_message(42, json{{"phase", "idle"}})),
            (json{{"kind", "reply"}, {"id", 42}, {"ok", true}, {"value", {{"phase", "idle"}}}}));
  EXPECT_EQ(json::parse(reply_message(43, fail("更新入口仅供当前阅读器使用。"))),
            (json{{"kind", "reply"}, {"id", 43}, {"ok", false}, {"error", "更新入口仅供当前阅读器使用。"}}));
  // Text that is not UTF-8 does not stop the answer.
  auto broken = json::parse(reply_message(44, fail(std::string("bad \xff byte"))));
  // The 0xff byte in the error text still yields parseable JSON. Only ok and id are checked, not
  // how the broken text is rendered.
  EXPECT_EQ(broken["ok"], false);
  EXPECT_EQ(broken["id"], 44);
}

TEST(WebMessage, EventsCarryTheirPayloadAsJsonText) {
  json payload{{"downloaded", 10}, {"phase", "downloading"}, {"total", nullptr}};
  json message = json::parse(event_message("desktop-update-progress", payload));
  EXPECT_EQ(message["kind"], "event");
  EXPECT_EQ(message["event"], "desktop-update-progress");
  ASSERT_TRUE(message["payload"].is_string());
  // The payload travels as a JSON string inside the message, so it is parsed a second time. The
  // null total survives the round trip.
  EXPECT_EQ(json::parse(message["payload"].get<std::string>()), payload);
}

TEST(AssetRequest, OnlyTheRootAndIndexOfTheAssetOriginAreThePage) {
  const char* root = "http://wrenfold.invalid/";
  struct Case {
    const char* url;
    bool page;
  };
  // Only the bare root, with or without its slash, and index.html count; a query, a fragment and
  // upper case are allowed. An extra segment, a trailing slash after index.html, a percent-encoded
  // name, a port, https, user info or a longer host are not the page.
  const Case cases[] = {
      {"http://wrenfold.invalid/", true},
      {"http://wrenfold.invalid", true},
      {"http://wrenfold.invalid/index.html", true},
      {"http://wrenfold.invalid/?desktop_state=error&message=a+b", true},
      {"http://wrenfold.invalid/index.html#top", true},
      {"HTTP://WRENFOLD.INVALID/", true},
      {"http://wrenfold.invalid/favicon.ico", false},
      {"http://wrenfold.invalid/index.html/", false},
      {"http://wrenfold.invalid/%69ndex.html", false},
      {"http://wrenfold.invalid:8080/", false},
      {"https://wrenfold.invalid/", false},
      {"http://user@wrenfold.invalid/", false},
      {"http://wrenfold.invalid.example/", false},
      {"http://127.0.0.1:5173/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_status_page_request(c.url, root), c.page);
  }
}

}  // namespace
}  // namespace wrenfold::webview
