// Test helpers of the smile and blink library: a memory manager over a
// private block whose use must come back to zero, and a fixed-seed
// generator.
#ifndef KV_TESTS_SMILEBLINK_TEST_SUPPORT_H
#define KV_TESTS_SMILEBLINK_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/mmem.h"

namespace ssbd_test {

class ManagedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    block_.resize(8u << 20);
    mem_ = MMemMgrCreate(block_.data(), static_cast<MUInt32>(block_.size()));
    ASSERT_NE(mem_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(MMemMgrGetUsed(mem_), 0u) << "blocks left allocated";
    MMemSetFailAfter(-1, 0);
    MMemMgrDestroy(mem_);
  }
  std::vector<uint8_t> block_;
  MHandle mem_ = nullptr;
};

// xorshift32: the same sequence on every platform.
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed ? seed : 1u) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int Uniform(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

}  // namespace ssbd_test

#endif
