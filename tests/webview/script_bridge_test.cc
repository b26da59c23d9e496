// The engine-independent script bridge with a recording transport: which
// calls reach the handler with which sender, and which answers reach the
// page, once, and only while the document that asked is still shown.
#include "webview/script_bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wrenfold::webview {
namespace {

// Everything runs on the test's own thread, so the UI thread never needs waking and wake does
// nothing.
class NoWake final : public UiWake {
 public:
  void wake(std::shared_ptr<UiThread>) override {}
};

// What reached the page: one text per answer ("ok <value>" or "error <text>").
using Sent = std::vector<std::string>;

class RecordingAnswer final : public BridgeAnswer {
 public:
  explicit RecordingAnswer(Sent& sent) : sent_(sent) {}
  void send(const CommandResult& result) override {
    // Answers are flattened to text so cases compare plain strings. A value is dumped as JSON, so
    // the string 1.0 reaches the list as ok "1.0", quotes included.
    sent_.push_back(result ? "ok " + result->dump() : "error " + result.error());
  }

 private:
  Sent& sent_;
};

// Builds the text a page would post: its claimed page URL and one invoke call with id 1. Nothing
// is escaped, so page and command must not contain quotes.
std::string invoke(const std::string& page, const std::string& command = "app_version") {
  return R"({"page":")" + page + R"(","call":{"id":1,"kind":"invoke","command":")" + command + R"("}})";
}

// The test's thread is the UI thread; the handler keeps every reply to
// answer when the test says.
struct Rig {
  std::shared_ptr<UiThread> ui = UiThread::for_current_thread(std::make_unique<NoWake>());
  std::vector<CommandCall> calls;
  std::vector<CommandReply> replies;
  Sent sent;
  std::shared_ptr<ScriptBridge> bridge;

  // The handler records each call and keeps its reply unanswered, so each test decides when, and
  // whether, to answer. attach readies the bridge here, as it does again after detach in the close
  // test.
  explicit Rig(SenderSource source) {
    bridge = ScriptBridge::create(ui, "main", [this](const CommandCall& call, CommandReply reply) {
      calls.push_back(call);
      replies.push_back(std::move(reply));
    }, source);
    bridge->attach();
  }
  void send(std::optional<std::string> text, std::string sender) {
    // Each message carries its own RecordingAnswer, but all write to the one sent list, so answers
    // from any message land in a single order.
    bridge->receive(BridgeMessage{std::move(text), std::move(sender), std::make_unique<RecordingAnswer>(sent)});
  }
};

TEST(ScriptBridge, AnAnswerReachesOnlyTheDocumentThatAsked) {
  struct Case {
    const char* name;
    bool new_document_before_answer;
    Sent expected;
  };
  const Case cases[] = {
      {"same document", false, {"ok \"1.0\""}},
      {"a new document started", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(SenderSource::sending_document);
    rig.send(invoke("http://127.0.0.1:8000/"), "http://127.0.0.1:8000/");
    ASSERT_EQ(rig.replies.size(), 1u);
    // A new document between the call and its answer must silence that answer. The second answer
    // is dropped in both cases, so at most one text is sent.
    if (c.new_document_before_answer) rig.bridge->new_document();
    rig.replies[0](nlohmann::json("1.0"));
    rig.replies[0](nlohmann::json("again"));  // a second answer is ignored
    EXPECT_EQ(rig.sent, c.expected);
  }
}

// An engine may hand over a new document's first message before it says
// the document started loading: a call received since the navigation
// started, from the URL the new document has, is that document's.
TEST(ScriptBridge, ANewDocumentsCallThatCameBeforeItsStartIsItsOwn) {
  const std::string reader = "http://127.0.0.1:8000/";
  const std::string other = "http://127.0.0.1:8000/other";
  // navigation stands for navigation_started; call_* for a message from that URL; document_* for
  // new_document with that URL, or with none.
  enum Step { navigation, call_reader, call_other, document_reader, document_unnamed, document_other };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // the call is answered after them
    Sent expected;
  };
  const Case cases[] = {
      {"the new document's call before its start", {navigation, call_reader, document_reader}, {"ok \"1.0\""}},
      {"the new document's call after its start", {navigation, document_reader, call_reader}, {"ok \"1.0\""}},
      {"the old document's call before the navigation", {call_reader, navigation, document_reader}, {}},
      {"the old document's call from another URL", {navigation, call_other, document_reader}, {}},
      {"the new document unnamed", {navigation, call_reader, document_unnamed}, {}},
      {"no navigation announced", {call_reader, document_reader}, {}},
      {"replaced by a later document", {navigation, call_reader, document_reader, document_other}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(SenderSource::sending_document);
    // Only a call that arrives after navigation_started, from the URL later passed to
    // new_document, with no later document after that, keeps its answer. For example, navigation,
    // call_reader, document_reader sends ok "1.0", while navigation, call_other, document_reader
    // sends nothing.
    for (Step step : c.steps) {
      switch (step) {
        case navigation: rig.bridge->navigation_started(); break;
        case call_reader: rig.send(invoke(reader), reader); break;
        case call_other: rig.send(invoke(other), other); break;
        case document_reader: rig.bridge->new_document(reader); break;
        case document_unnamed: rig.bridge->new_document(); break;
        case document_other: rig.bridge->new_document(other); break;
      }
    }
    // Every case sends exactly one call, so exactly one reply is held whatever the step order.
    ASSERT_EQ(rig.replies.size(), 1u);
    rig.replies[0](nlohmann::json("1.0"));
    EXPECT_EQ(rig.sent, c.expected);
  }
}

TEST(ScriptBridge, TheSenderIsTheEngineWordAndACurrentUrlMustMatchThePagesOrigin) {
  struct Case {
    const char* name;
    SenderSource source;
    const char* page_claim;
    const char* engine_sender;
    bool handled;
  };
  // With sending_document the engine's sender becomes page_url and the page's claim plays no part.
  // With current_url the claim must share an origin with the engine's URL; otherwise the call is
  // answered with an error and never reaches the handler.
  const Case cases[] = {
      {"document source, claim ignored", SenderSource::sending_document, "http://127.0.0.1:9/", "wrenfold://localhost/index.html", true},
      {"current URL, same origin", SenderSource::current_url, "http://127.0.0.1:8000/a", "http://127.0.0.1:8000/b", true},
      {"current URL moved on to another origin", SenderSource::current_url, "http://127.0.0.1:8000/", "wrenfold://localhost/index.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.source);
    rig.send(invoke(c.page_claim), c.engine_sender);
    if (c.handled) {
      ASSERT_EQ(rig.calls.size(), 1u);
      EXPECT_EQ(rig.calls[0].page_url, c.engine_sender);
      EXPECT_EQ(rig.calls[0].window_label, "main");
      // A handled call has no answer yet, because the rig's handler holds its reply.
      EXPECT_TRUE(rig.sent.empty());
    } else {
      EXPECT_TRUE(rig.calls.empty());
      EXPECT_EQ(rig.sent, Sent{"error the page changed before the call could be handled"});
    }
  }
}

TEST(ScriptBridge, MessagesTheBridgeCannotHandleAreAnsweredWithTheirError) {
  Rig rig(SenderSource::sending_document);
  // A message with no text and one that is not valid JSON each get one error answer. Only the
  // start of the second's text is checked, and neither message reaches the handler.
  rig.send(std::nullopt, "http://127.0.0.1:8000/");
  rig.send(std::string("{"), "http://127.0.0.1:8000/");
  ASSERT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.sent[0], "error invalid bridge request");
  EXPECT_EQ(rig.sent[1].rfind("error ", 0), 0u);
  EXPECT_TRUE(rig.calls.empty());
}

TEST(ScriptBridge, WhenTheWebViewGoesOpenCallsAndLaterMessagesAreAnsweredClosed) {
  Rig rig(SenderSource::sending_document);
  rig.send(invoke("http://127.0.0.1:8000/"), "http://127.0.0.1:8000/");
  // detach answers the open call at once with the closed text, so the later answer from its reply
  // is dropped.
  rig.bridge->detach();
  EXPECT_EQ(rig.sent, Sent{"error the window has been closed"});
  rig.replies[0](nlohmann::json("late"));  // dropped: already answered
  // While detached, a new message gets the same closed answer and never reaches the handler, so
  // the call count stays at one.
  rig.send(invoke("http://127.0.0.1:8000/"), "http://127.0.0.1:8000/");
  EXPECT_EQ(rig.sent, (Sent{"error the window has been closed", "error the window has been closed"}));
  EXPECT_EQ(rig.calls.size(), 1u);

  // A new web view: calls are handled again.
  rig.bridge->attach();
  rig.send(invoke("http://127.0.0.1:8000/"), "http://127.0.0.1:8000/");
  ASSERT_EQ(rig.calls.size(), 2u);
  // After attach the second call reaches the handler, and replies[1], its reply, is answered
  // normally.
  rig.replies[1](nlohmann::json(true));
  EXPECT_EQ(rig.sent.back(), "ok true");
}

}  // namespace
}  // namespace wrenfold::webview
