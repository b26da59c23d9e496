// The script bridge end to end under the engine double, speaking the
// injected script's protocol (string web messages {"page", "call"} in,
// PostWebMessageAsJson replies and events out): which page may call what,
// judged by the message's Source; errors answered (a message nested too
// deep among them); events posted only to pages that may listen; replies
// dropped once the document changed, kept across a same-document
// navigation. One shell for the suite.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "double_test_paths.h"
#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

constexpr const char* kStatusPage = "http://wrenfold.invalid/index.html";
constexpr const char* kOtherOrigin = "https://pages.example.com/reader.html";

class Bridge : public SharedShellSuite<Bridge> {};

// Who calls (the Source), what, and whether the shell runs it or refuses.
struct Case {
  const char* who;  // "reader", "status" or a URL
  const char* command;
  const char* expected_error;  // nullptr: answered with a value
};

std::string source_of(const std::string& who) {
  if (who == "reader") return Bridge::run_->reader_url();
  if (who == "status") return kStatusPage;
  return who;
}

TEST_F(Bridge, EachPageMayCallWhatItsRuleAllows) {
  const Case cases[] = {
      {"reader", "app_version", nullptr},
      {"reader", "update_status", nullptr},
      {"reader", "restart_core", "command restart_core not allowed on this page"},
      {"reader", "window_title", "command window_title not allowed on this page"},
      {"reader", "webview_open_devtools", "command webview_open_devtools not allowed on this page"},
      {"reader", "path_folder", "command path_folder not allowed on this page"},
      {"reader", "no_such_command", "command no_such_command not found"},
      {"status", "app_version", nullptr},
      {"status", "window_title", nullptr},
      {"status", "app_name", nullptr},
      {kOtherOrigin, "app_version", "command app_version not allowed on this page"},
      {kOtherOrigin, "update_status", "command update_status not allowed on this page"},
      {"http://127.0.0.1.example.com/", "app_version", "command app_version not allowed on this page"},
      {"https://127.0.0.1:8443/", "app_version", "command app_version not allowed on this page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " calls " + c.command);
    Json reply = run_->invoke(source_of(c.who), c.command);
    ASSERT_FALSE(reply.is_null()) << "no reply";
    if (c.expected_error) {
      EXPECT_EQ(reply["ok"], false);
      EXPECT_EQ(reply["error"], c.expected_error);
    } else {
      EXPECT_EQ(reply["ok"], true) << reply.dump();
    }
  }
}

TEST_F(Bridge, ACommandIsAnsweredWithItsValue) {
  Json reply = run_->invoke(run_->reader_url(), "app_version");
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["value"], kShellVersion);
}

TEST_F(Bridge, ErrorsAreAnswered) {
  // Arguments to a command that takes none.
  Json reply = run_->invoke(run_->reader_url(), "app_version", Json{{"x", 1}});
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "command app_version takes no arguments");
  // A call the bridge cannot read, but with an id to answer to.
  std::uint64_t id = run_->new_call_id();
  std::uint64_t since =
      run_->act({{"cmd", "message"},
                 {"source", run_->reader_url()},
                 {"string", Json{{"page", run_->reader_url()}, {"call", {{"id", id}, {"kind", "dance"}}}}.dump()}});
  Json posted = run_->wait_for({{"kind", "posted"}, {"message", {{"kind", "reply"}, {"id", id}}}}, since);
  ASSERT_FALSE(posted.is_null());
  EXPECT_EQ(posted["message"]["ok"], false);
  EXPECT_EQ(posted["message"]["error"], "invalid bridge request");
}

// A page builds its message text itself: a call nested far deeper than any
// call needs (200,000 arrays in about 390 KB; objects as deep as fit in the
// same size) gets the bridge's ordinary error, and the next call is
// answered as always.
TEST_F(Bridge, ADeeplyNestedMessageGetsTheBridgesErrorAndTheBridgeGoesOn) {
  struct Case {
    const char* what;
    std::string call_rest;  // the call's members after its id and kind
  };
  const std::size_t arrays = 200'000;
  const std::size_t objects = 65'000;  // 6 bytes a level: about 390 KB
  const Case cases[] = {
      {"arguments of nested arrays",
       R"("command":"app_version","args":{"a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}"},
      {"a payload of nested objects",
       R"("event":"reader-test-event","payload":)" + [&] {
         std::string nested;
         for (std::size_t i = 0; i < objects; ++i) nested += R"({"a":)";
         return nested + "1" + std::string(objects, '}');
       }()},
  };
  const char* kinds[] = {"invoke", "emit"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::uint64_t id = run_->new_call_id();
    std::string text = R"({"page":)" + Json(run_->reader_url()).dump() + R"(,"call":{"id":)" + std::to_string(id) +
                       R"(,"kind":")" + kinds[i] + R"(",)" + c.call_rest + "}}";
    ASSERT_GT(text.size(), 380'000u);
    std::uint64_t since = run_->act({{"cmd", "message"}, {"source", run_->reader_url()}, {"string", text}});
    Json posted = run_->wait_for({{"kind", "posted"}, {"message", {{"kind", "reply"}, {"id", id}}}}, since);
    ASSERT_FALSE(posted.is_null()) << "no answer to the deep message";
    EXPECT_EQ(posted["message"]["ok"], false);
    EXPECT_EQ(posted["message"]["error"], "bridge request nested too deeply");
    Json next = run_->invoke(run_->reader_url(), "app_version");
    ASSERT_FALSE(next.is_null()) << "the bridge answers no more";
    EXPECT_EQ(next["ok"], true) << next.dump();
    EXPECT_EQ(next["value"], kShellVersion);
  }
  EXPECT_TRUE(process_running(run_->process_id()));
}

TEST_F(Bridge, ThePageClaimingAnotherAddressIsJudgedByItsSource) {
  // The page says it is the reader; the engine says who sent it.
  std::uint64_t id = run_->new_call_id();
  std::uint64_t since =
      run_->act({{"cmd", "message"},
                 {"source", kOtherOrigin},
                 {"string", run_->bridge_message(run_->reader_url(), {{"kind", "invoke"}, {"command", "app_version"}}, id)}});
  Json posted = run_->wait_for({{"kind", "posted"}, {"message", {{"kind", "reply"}, {"id", id}}}}, since);
  ASSERT_FALSE(posted.is_null());
  EXPECT_EQ(posted["message"]["error"], "command app_version not allowed on this page");
}

TEST_F(Bridge, MessagesThatAreNoStringsOrNoCallsGetNoAnswer) {
  std::uint64_t since = run_->next_seq();
  run_->act({{"cmd", "message"}, {"source", run_->reader_url()}, {"json", {{"call", {{"id", 5}, {"kind", "invoke"}}}}}});
  run_->act({{"cmd", "message"}, {"source", run_->reader_url()}, {"string", "hello"}});
  // Calls are answered in order: once a later call is answered, the
  // earlier messages had their turn.
  Json reply = run_->invoke(run_->reader_url(), "app_version");
  ASSERT_FALSE(reply.is_null());
  for (const Json& posted : of_kind(run_->entries(since), "posted")) {
    EXPECT_EQ(posted["message"]["id"], reply["id"]) << posted.dump();
  }
}

TEST_F(Bridge, EventsGoToPagesThatMayListenAndOnlyAsEventMessages) {
  // The status page's script emits; the reader page is the document.
  Json listened = run_->call(run_->reader_url(), {{"kind", "listen"}, {"event", "reader-test-event"}});
  ASSERT_FALSE(listened.is_null());
  EXPECT_EQ(listened["ok"], true);
  Json emitted = run_->call(kStatusPage, {{"kind", "emit"}, {"event", "reader-test-event"}, {"payload", {{"n", 7}}}});
  ASSERT_FALSE(emitted.is_null());
  EXPECT_EQ(emitted["ok"], true) << emitted.dump();
  Json event = run_->wait_for({{"kind", "posted"}, {"message", {{"kind", "event"}, {"event", "reader-test-event"}}}});
  ASSERT_FALSE(event.is_null());
  EXPECT_EQ(Json::parse(event["message"]["payload"].get<std::string>()), Json({{"n", 7}}));
  EXPECT_EQ(event["uri"], run_->reader_url());

  // The reader may not emit, and another origin may not listen.
  Json refused = run_->call(run_->reader_url(), {{"kind", "emit"}, {"event", "reader-test-event"}, {"payload", 1}});
  ASSERT_FALSE(refused.is_null());
  EXPECT_EQ(refused["ok"], false);
  Json foreign = run_->call(kOtherOrigin, {{"kind", "listen"}, {"event", "reader-test-event"}});
  ASSERT_FALSE(foreign.is_null());
  EXPECT_EQ(foreign["ok"], false);
}

TEST_F(Bridge, AnswersToAReplacedDocumentAreDropped) {
  // The page asks for an update check (answered later, from the update
  // run) and is replaced (a reload of the reader) before the answer comes:
  // the new document gets nothing of it.
  std::uint64_t id = run_->new_call_id();
  std::uint64_t since = run_->act(
      {{"cmd", "message_then_navigate"},
       {"source", run_->reader_url()},
       {"string", run_->bridge_message(run_->reader_url(), {{"kind", "invoke"}, {"command", "check_update"}}, id)},
       {"uri", run_->reader_url()}});
  Json replaced = run_->wait_for({{"kind", "document"}, {"uri", run_->reader_url()}}, since);
  ASSERT_FALSE(replaced.is_null());
  // The update run ends by announcing the phase "idle", then answers.
  Json idle = run_->wait_for({{"kind", "posted"},
                              {"message", {{"kind", "event"}, {"event", "desktop-update-progress"},
                                           {"payload", {{"$contains", "\"idle\""}}}}}},
                             since);
  ASSERT_FALSE(idle.is_null()) << "the update check never ended";
  Json later = run_->invoke(run_->reader_url(), "app_version");
  ASSERT_FALSE(later.is_null());
  for (const Json& posted : of_kind(run_->entries(since), "posted")) {
    if (posted["message"]["id"] != id) continue;
    EXPECT_LT(posted["document"], replaced["document"]) << "answered the new document: " << posted.dump();
  }
}

// The reader loads again and its script calls at once. Whether that first
// message reaches the shell before or after the document's ContentLoading
// is the engine's to choose; in either order the call is answered, the one
// answered later (an update check, from the update run) too.
TEST_F(Bridge, TheNewDocumentsFirstCallIsAnswered) {
  struct Case {
    bool message_first;
    const char* command;
  };
  const Case cases[] = {
      {false, "app_version"},
      {false, "check_update"},
      {true, "app_version"},
      {true, "check_update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.message_first ? ", message before ContentLoading" : ", ContentLoading first"));
    run_->set_variants({{"message_before_content_loading", c.message_first}});
    std::uint64_t id = run_->new_call_id();
    std::string first = run_->bridge_message(run_->reader_url(), {{"kind", "invoke"}, {"command", c.command}}, id);
    std::uint64_t since = run_->act(
        {{"cmd", "navigate"}, {"uri", run_->reader_url()}, {"user_initiated", false}, {"first_message", first}});
    Json document = run_->wait_for({{"kind", "document"}, {"uri", run_->reader_url()}}, since);
    ASSERT_FALSE(document.is_null());
    Json posted = run_->wait_for({{"kind", "posted"}, {"message", {{"kind", "reply"}, {"id", id}}}}, since);
    ASSERT_FALSE(posted.is_null()) << "the new document's first call was not answered";
    EXPECT_EQ(posted["document"], document["document"]) << posted.dump();
    if (std::string(c.command) == "app_version") {
      EXPECT_EQ(posted["message"]["value"], kShellVersion);
    }
  }
  run_->set_variants({{"message_before_content_loading", false}});
}

// A same-document navigation of the reader (a fragment, history.pushState:
// SourceChanged and HistoryChanged, no NavigationStarting, no
// ContentLoading) keeps its document: a call made just before it is
// answered to it, what it listens to still reaches it, and its calls from
// the new address are answered.
TEST_F(Bridge, ASameDocumentNavigationKeepsTheDocumentsCallsAndEvents) {
  const std::string reader = run_->reader_url();
  const std::string moved = reader + "#chapter-3";
  Json listened = run_->call(reader, {{"kind", "listen"}, {"event", "reader-test-event"}});
  ASSERT_FALSE(listened.is_null());
  ASSERT_EQ(listened["ok"], true);

  // An update check (answered later, from the update run), then the move.
  std::uint64_t id = run_->new_call_id();
  std::uint64_t since = run_->act(
      {{"cmd", "message_then_navigate"},
       {"source", reader},
       {"string", run_->bridge_message(reader, {{"kind", "invoke"}, {"command", "check_update"}}, id)},
       {"uri", moved},
       {"same_document", true}});
  Json same = run_->wait_for({{"kind", "same_document"}, {"uri", moved}}, since);
  ASSERT_FALSE(same.is_null());
  Json answered = run_->wait_for({{"kind", "posted"}, {"message", {{"kind", "reply"}, {"id", id}}}}, since);
  ASSERT_FALSE(answered.is_null()) << "the call made before the move was not answered";
  EXPECT_EQ(answered["document"], same["document"]);
  EXPECT_EQ(answered["uri"], moved);

  // From its new address: answered, to the same document.
  Json version = run_->invoke(moved, "app_version");
  ASSERT_FALSE(version.is_null());
  EXPECT_EQ(version["value"], kShellVersion);
  std::uint64_t emitted_at = run_->next_seq();
  Json emitted = run_->call(kStatusPage, {{"kind", "emit"}, {"event", "reader-test-event"}, {"payload", 3}});
  ASSERT_FALSE(emitted.is_null());
  EXPECT_EQ(emitted["ok"], true) << emitted.dump();
  Json event = run_->wait_for({{"kind", "posted"}, {"message", {{"kind", "event"}, {"event", "reader-test-event"}}}},
                              emitted_at);
  ASSERT_FALSE(event.is_null()) << "the listening document no longer gets its event";
  EXPECT_EQ(event["document"], same["document"]);
  for (const Json& discarded : of_kind(run_->entries(since), "post_discarded")) ADD_FAILURE() << discarded.dump();

  // Back where it was, for the suite.
  std::uint64_t back = run_->act({{"cmd", "same_document"}, {"uri", reader}});
  EXPECT_FALSE(run_->wait_for({{"kind", "same_document"}, {"uri", reader}}, back).is_null());
  expect_no_violations(run_->entries(since));
}

TEST_F(Bridge, NoEventReachesADocumentThatMayNotListen) {
  // The page leaves for about:blank (allowed: a blank page).
  std::uint64_t since = run_->act({{"cmd", "navigate"}, {"uri", "about:blank"}, {"user_initiated", true}});
  Json went = run_->wait_for({{"kind", "navigation"}, {"uri", "about:blank"}}, since);
  ASSERT_FALSE(went.is_null());
  ASSERT_EQ(went["outcome"], "committed");
  Json emitted = run_->call(kStatusPage, {{"kind", "emit"}, {"event", "reader-test-event"}, {"payload", 2}});
  ASSERT_FALSE(emitted.is_null());
  EXPECT_EQ(emitted["ok"], true);
  // The emit's reply is posted after the event would have been.
  for (const Json& posted : of_kind(run_->entries(since), "posted")) {
    EXPECT_NE(posted["message"]["kind"], "event") << posted.dump();
  }
  expect_no_violations(run_->entries());
}

}  // namespace
}  // namespace wrenfold::test::webview2
