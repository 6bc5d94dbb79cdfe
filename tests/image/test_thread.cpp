// Auto-reset event and thread wrappers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "okelvory_image.h"

namespace {

TEST(Event, NullHandlesGiveMinusTwo) {
  EXPECT_EQ(ohgrMEventWait(nullptr, -1), -2);
  EXPECT_EQ(ohgrMEventSignal(nullptr), -2);
  EXPECT_EQ(ohgrMEventDestroy(0, nullptr), -2);
}

TEST(Event, PollingWaitConsumesASignalAndAutoResets) {
  OHGR_EVENT ev = ohgrMEventCreate(0, 0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ohgrMEventWait(ev, 1), 0);  // unsignalled: returns at once
  EXPECT_EQ(ohgrMEventWait(ev, 0), 0);
  EXPECT_EQ(ohgrMEventSignal(ev), 0);
  EXPECT_EQ(ohgrMEventSignal(ev), 0);  // two signals merge into one
  EXPECT_EQ(ohgrMEventWait(ev, -1), 0);  // already signalled: no block
  // The flag is clear again: a blocking wait now needs a fresh signal.
  std::atomic<int> woke{0};
  std::thread waiter([&] {
    EXPECT_EQ(ohgrMEventWait(ev, -1), 0);
    woke = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woke.load(), 0);
  EXPECT_EQ(ohgrMEventSignal(ev), 0);
  waiter.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(ohgrMEventDestroy(0, ev), 0);
}

void* Worker(void* p) {
  auto* counter = static_cast<std::atomic<int>*>(p);
  for (int i = 0; i < 1000; ++i) counter->fetch_add(1);
  return nullptr;
}

TEST(Thread, RunsAndJoins) {
  std::atomic<int> counter{0};
  OHGR_THREAD t = ohgrMThreadCreate(Worker, &counter);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(ohgrMThreadDestory(t), 0);
  EXPECT_EQ(counter.load(), 1000);
}

TEST(Thread, NullFunctionAndZeroHandle) {
  EXPECT_EQ(ohgrMThreadCreate(nullptr, nullptr), 0u);
  EXPECT_EQ(ohgrMThreadExit(0), 0);
  EXPECT_EQ(ohgrMThreadDestory(0), 0);
}

}  // namespace
