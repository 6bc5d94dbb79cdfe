// Auto-reset event and thread wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

struct EachJob {
  std::atomic<int> runs{0};
  std::thread::id on;
};

void* RunOnce(void* p) {
  auto* j = static_cast<EachJob*>(p);
  j->runs.fetch_add(1);
  j->on = std::this_thread::get_id();
  return nullptr;
}

// Every job once, the first on the calling thread, the others on threads of
// their own up to 32, those beyond on the calling thread; nothing for no jobs.
TEST(Thread, RunEachRunsEveryJobOnce) {
  for (int n : {1, 2, 5, 32, 40}) {
    SCOPED_TRACE(n);
    std::vector<EachJob> jobs(n);
    std::vector<void*> params;
    for (auto& j : jobs) params.push_back(&j);
    ohgrMRunEach(RunOnce, params.data(), n);
    int mine = 0;
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(jobs[k].runs.load(), 1);
      mine += jobs[k].on == std::this_thread::get_id();
    }
    EXPECT_TRUE(jobs[0].on == std::this_thread::get_id());
    EXPECT_EQ(mine, 1 + std::max(0, n - 32));
  }
  ohgrMRunEach(RunOnce, nullptr, 3);
  ohgrMRunEach(nullptr, nullptr, 3);
}

}  // namespace
