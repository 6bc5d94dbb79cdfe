// The version record: its values, and readers on several threads at once
// (ThreadSanitizer reports a write to a shared record here).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "okelvory_engine.h"

namespace {

TEST(EngineVersion, ValuesAndOneRecord) {
  const OKELVORY_VERSION* v = OKELVORY_GetVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->lCodebase, 1);
  EXPECT_EQ(v->lMajor, 0);
  EXPECT_EQ(v->lMinor, 12011);
  EXPECT_EQ(v->lBuild, 145);
  EXPECT_STREQ(v->Version, "Orvanex_Kelvory_1.0.12011.145");
  EXPECT_STREQ(v->BuildDate, "07/21/2014");
  EXPECT_EQ(OKELVORY_GetVersion(), v);
}

TEST(EngineVersion, ReadByManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<long> builds(8, 0);
  for (size_t t = 0; t < builds.size(); ++t) {
    threads.emplace_back([&builds, t] {
      for (int k = 0; k < 200; ++k) builds[t] += OKELVORY_GetVersion()->lBuild;
    });
  }
  for (std::thread& th : threads) th.join();
  for (long b : builds) EXPECT_EQ(b, 200L * 145);
}

}  // namespace
