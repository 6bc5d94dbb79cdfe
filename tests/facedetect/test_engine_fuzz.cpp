// Replays the still-picture fuzz corpus and a fixed-seed batch of random
// picture records through the detection (the fuzz target's road).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "fuzz/fd_still_body.h"

namespace {

TEST(EngineFuzzReplay, CorpusAndRandomRecords) {
  std::filesystem::path dir =
      std::filesystem::path(KV_SOURCE_DIR) / "fuzz/corpus/fuzz_fd_still_image";
  int n = 0;
  if (std::filesystem::exists(dir)) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      fdstill::runOnce(in.data(), in.size());
      ++n;
    }
  }
  EXPECT_GE(n, 10);
  std::mt19937 g(17);
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> in(12 + g() % 300);
    for (auto& b : in) b = (uint8_t)g();
    fdstill::runOnce(in.data(), in.size());
  }
}

}  // namespace
