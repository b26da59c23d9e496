/*
 * Checks that reply_once wraps a sink so that, across all copies of the returned reply, exactly
 * one answer is passed on. The first call wins and later calls are dropped. If the last copy goes
 * away unanswered, the sink gets fail(kCommandDroppedText). Sent records answers under a mutex
 * because replies are called from several threads.
 */
#include "webview/reply_once.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace wrenfold::webview {
namespace {

// What a reply handed on, from any thread.
struct Sent {
  std::mutex mutex;  // guards `answers`
  std::vector<webview::CommandResult> answers;
  std::function<void(webview::CommandResult)> sink() {
    return [this](webview::CommandResult result) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(result));
    };
  }
};

TEST(ReplyOnce, TheFirstAnswerOfAnyCopyIsTheOnlyOne) {
  Sent sent;
  {
    auto reply = reply_once(sent.sink());
    auto copy = reply;
    copy(nlohmann::json(1));
    reply(nlohmann::json(2));
    reply(fail("late"));
  }
  ASSERT_EQ(sent.answers.size(), 1u) << "nothing more when the copies go";
  EXPECT_EQ(sent.answers[0], nlohmann::json(1));
}

TEST(ReplyOnce, ARepliedCallWhoseCopiesAllGoUnansweredIsDropped) {
  Sent sent;
  {
    auto reply = reply_once(sent.sink());
    std::vector<webview::CommandReply> copies(3, reply);
    // Clearing the three copies sends nothing, because reply itself still holds the shared state.
    copies.clear();
    EXPECT_TRUE(sent.answers.empty()) << "a copy is still held";
  }
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_EQ(sent.answers[0], webview::CommandResult(fail(kCommandDroppedText)));
}

TEST(ReplyOnce, ThreadsRacingToAnswerSendOneAnswer) {
  // Repeated 50 times to give the four threads' race more chances to produce a second answer.
  for (int round = 0; round < 50; ++round) {
    Sent sent;
    {
      auto reply = reply_once(sent.sink());
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) threads.emplace_back([reply, i] { reply(nlohmann::json(i)); });
      for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(sent.answers.size(), 1u);
  }
}

}  // namespace
}  // namespace wrenfold::webview
