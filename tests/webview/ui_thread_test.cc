// The window's job queue, woken by a stand-in for an engine's event loop:
// the test's main thread is the UI thread and runs the queue when woken.
#include "webview/ui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace wrenfold::webview {
namespace {

// Counts wake-ups; the "event loop" waits for one, then runs the queue.
class CountingWake final : public UiWake {
 public:
  // Called for work queued onto the UI thread; the tests wait for one wake-up per job posted from
  // another thread. Here it only counts, and the main thread runs the queue once wait_for has seen
  // enough wake-ups.
  void wake(std::shared_ptr<UiThread>) override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    woken_.notify_all();
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [&] { return wakes_ >= count; });
  }

 private:
  std::mutex mutex_;  // guards `wakes_`
  std::condition_variable woken_;
  int wakes_ = 0;
};

struct Loop {
  // Kept before the waker is moved into for_current_thread, so the test can still wait on it.
  CountingWake* wake = nullptr;
  std::shared_ptr<UiThread> ui;
  Loop() {
    auto owned = std::make_unique<CountingWake>();
    wake = owned.get();
    ui = UiThread::for_current_thread(std::move(owned));
  }
};

TEST(UiThread, ACallFromAnotherThreadRunsOnTheUiThreadAndReturnsItsResult) {
  Loop loop;
  // A second thread calls in and blocks in call until the UI thread runs its job. The test
  // therefore waits for the wake-up and then runs the queue itself.
  auto answer = std::async(std::launch::async, [&] {
    return loop.ui->call<std::string>([&]() -> Result<std::string> {
      return std::string(loop.ui->is_current() ? "on the UI thread" : "elsewhere");
    });
  });
  loop.wake->wait_for(1);
  loop.ui->run_queued();
  auto result = answer.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "on the UI thread");
}

TEST(UiThread, OnTheUiThreadWorkRunsAtOnceWithoutAWakeUp) {
  Loop loop;
  int ran = 0;
  // On the UI thread post runs its job at once, so ran is already 1 when call's job runs and
  // returns 2.
  EXPECT_TRUE(loop.ui->post([&] { ++ran; }));
  auto result = loop.ui->call<int>([&]() -> Result<int> { return ++ran; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 2);
}

TEST(UiThread, JobsRunInTheOrderTheyWereQueuedAndOnlyThoseQueuedBeforeTheRun) {
  Loop loop;
  std::vector<int> order;
  std::thread poster([&] {
    // Job 3 posts job 4 from another thread while run_queued is running. Job 4 is queued after
    // that run began, so the first run gives 1, 2, 3 and only the second adds 4.
    for (int i = 1; i <= 3; ++i) loop.ui->post([&order, &loop, i] {
      order.push_back(i);
      // Queued while the queue runs: waits for the next wake-up.
      if (i == 3) std::thread([&order, &loop] { loop.ui->post([&order] { order.push_back(4); }); }).join();
    });
  });
  poster.join();
  loop.wake->wait_for(3);
  loop.ui->run_queued();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  loop.ui->run_queued();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(UiThread, TheLoopsEndReleasesWaitingCallersAndRefusesLaterWork) {
  Loop loop;
  std::atomic<bool> ran = false;
  auto answer = std::async(std::launch::async, [&] {
    return loop.ui->call<int>([&]() -> Result<int> {
      ran = true;
      return 1;
    });
  });
  loop.wake->wait_for(1);
  // end releases the caller still blocked in call with kEndedText, without running its job.
  loop.ui->end();
  auto result = answer.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UiThread::kEndedText);
  EXPECT_FALSE(ran);

  EXPECT_TRUE(loop.ui->ended());
  // After end, post and call fail at once, and a later run_queued runs nothing.
  EXPECT_FALSE(loop.ui->post([&] { ran = true; }));
  auto late = std::async(std::launch::async, [&] { return loop.ui->call<int>([]() -> Result<int> { return 1; }); });
  EXPECT_FALSE(late.get().has_value());
  loop.ui->run_queued();
  EXPECT_FALSE(ran);
}

TEST(UiThread, AJobThatEndsTheLoopDropsTheJobsBehindIt) {
  Loop loop;
  std::vector<int> order;
  std::thread poster([&] {
    // The first job ends the loop partway through the run. The second job, queued before the run,
    // is therefore dropped.
    loop.ui->post([&] { order.push_back(1); loop.ui->end(); });
    loop.ui->post([&] { order.push_back(2); });
  });
  poster.join();
  loop.wake->wait_for(2);
  loop.ui->run_queued();
  EXPECT_EQ(order, (std::vector<int>{1}));
}

TEST(UiThread, DeferredWorkRunsLaterEvenOnTheUiThreadAndNotAfterTheEnd) {
  Loop loop;
  int ran = 0;
  // Unlike post, defer queues even on the UI thread and wakes the loop, so the job waits for
  // run_queued.
  EXPECT_TRUE(loop.ui->defer([&] { ++ran; }));
  EXPECT_EQ(ran, 0);  // not inside the caller
  loop.wake->wait_for(1);
  loop.ui->run_queued();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(loop.ui->defer([&] { ++ran; }));
  // A deferred job still queued when end is called never runs, and defer after end returns false.
  loop.ui->end();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(loop.ui->defer([&] { ++ran; }));
}

}  // namespace
}  // namespace wrenfold::webview
