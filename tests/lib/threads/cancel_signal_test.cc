/*
 * Checks CancelSignal's contract. Raising is sticky, and each callback runs once however often
 * raise is called. A callback registered after the raise runs immediately inside on_raise.
 * Destroying or resetting the returned Subscription unregisters the callback, and the registration
 * moves with a moved Subscription.
 */
#include "lib/threads/cancel_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace wrenfold::threads {
namespace {

TEST(CancelSignal, RaiseIsRememberedAndWakesLateWaitersAtOnce) {
  auto signal = CancelSignal::create();
  EXPECT_FALSE(signal->raised());
  signal->raise();
  EXPECT_TRUE(signal->raised());

  int calls = 0;
  auto subscription = signal->on_raise([&] { ++calls; });
  // The callback has already run by the time on_raise returns, because the signal was raised
  // earlier.
  EXPECT_EQ(calls, 1);
  signal->raise();
  // A repeated raise does not rerun callbacks that have already been woken.
  EXPECT_EQ(calls, 1);
}

TEST(CancelSignal, WakesEveryRegisteredWaiterExactlyOnce) {
  auto signal = CancelSignal::create();
  int first = 0, second = 0;
  auto a = signal->on_raise([&] { ++first; });
  auto b = signal->on_raise([&] { ++second; });
  EXPECT_EQ(first + second, 0);
  signal->raise();
  signal->raise();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(CancelSignal, DroppedSubscriptionIsNotWoken) {
  auto signal = CancelSignal::create();
  int dropped = 0, kept = 0;
  {
    // The subscription is destroyed at the end of this block, which unregisters its callback
    // before any raise.
    auto gone = signal->on_raise([&] { ++dropped; });
  }
  auto moved_from = signal->on_raise([&] { ++dropped; });
  auto stays = signal->on_raise([&] { ++kept; });
  // Moving carries the registration over, so resetting moved_to unregisters the callback. The
  // moved-from object must not wake it either.
  CancelSignal::Subscription moved_to = std::move(moved_from);
  moved_to.reset();
  signal->raise();
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(kept, 1);
}

TEST(CancelSignal, SubscriptionMayOutliveTheSignal) {
  // A default-constructed Subscription can later receive a registration by assignment.
  CancelSignal::Subscription subscription;
  {
    auto signal = CancelSignal::create();
    subscription = signal->on_raise([] {});
  }
  // The reset must not touch the already destroyed signal.
  subscription.reset();  // nothing to unregister from any more
}

TEST(CancelSignal, ConcurrentRaisesWakeOnceAndAWaiterMayRegisterMeanwhile) {
  // Fifty rounds give the threads different interleavings.
  for (int round = 0; round < 50; ++round) {
    auto signal = CancelSignal::create();
    // The counters are atomic because callbacks may run on the raiser threads.
    std::atomic<int> early{0}, late{0};
    auto subscription = signal->on_raise([&] { ++early; });
    std::vector<std::thread> raisers;
    // Four threads race to raise the same signal, while this thread registers another callback.
    for (int i = 0; i < 4; ++i) raisers.emplace_back([&] { signal->raise(); });
    // Registered before, during or after the raise: woken exactly once.
    auto late_subscription = signal->on_raise([&] { ++late; });
    // The threads are joined before checking, so every raise has finished and late has been
    // counted from either on_raise or raise.
    for (auto& t : raisers) t.join();
    EXPECT_EQ(early.load(), 1);
    EXPECT_EQ(late.load(), 1);
  }
}

}  // namespace
}  // namespace wrenfold::threads
