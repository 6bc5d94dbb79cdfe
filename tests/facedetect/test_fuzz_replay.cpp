// Replays the model-table fuzz corpus through the loaders and runs a short
// fixed-seed mutation pass over it, so the ordinary test builds (ASan
// included) cover the fuzz target's road.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "fuzz/face_models_body.h"

namespace {

std::vector<std::vector<uint8_t>> corpus() {
  std::vector<std::vector<uint8_t>> v;
  std::filesystem::path dir = std::filesystem::path(KV_SOURCE_DIR) / "fuzz/corpus/fuzz_face_models";
  if (!std::filesystem::exists(dir)) return v;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    v.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return v;
}

TEST(ModelFuzzCorpus, SeedsLoadAndReplay) {
  auto c = corpus();
  if (c.empty()) GTEST_SKIP() << "no corpus";
  for (const auto& in : c) fdfuzz::runOnce(in.data(), in.size());
  // The seeds are valid tables: a source seed loads.
  for (const auto& in : c) {
    if (in.empty() || (in[0] & 2)) continue;
    if (in[0] & 1) {
      ovLUTHidSparseCascade* s = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, in.data() + 1, (int32_t)in.size() - 1, 5);
      EXPECT_NE(s, nullptr);
      fpov_ReleaseLUTHidSparseCascade(&s, nullptr, 0, nullptr);
    } else {
      ovLUTHidCascade* s = fpov_LoadLUTHidCascade(nullptr, nullptr, in.data() + 1, (int32_t)in.size() - 1, 5);
      EXPECT_NE(s, nullptr);
      fpov_ReleaseLUTHidCascade(&s, nullptr, 0, nullptr);
    }
  }
}

TEST(ModelFuzzCorpus, BoundedMutations) {
  auto c = corpus();
  if (c.empty()) GTEST_SKIP() << "no corpus";
  std::mt19937 g(12345);
  for (int run = 0; run < 1500; ++run) {
    std::vector<uint8_t> in = c[run % c.size()];
    int edits = 1 + (int)(g() % 4);
    for (int e = 0; e < edits && !in.empty(); ++e) {
      size_t at = g() % in.size();
      switch (g() % 4) {
        case 0: in[at] ^= (uint8_t)(1u << (g() % 8)); break;
        case 1: in[at] = (uint8_t)g(); break;
        case 2: in.resize(at + 1); break;
        default: in.insert(in.begin() + (long)at, (uint8_t)g()); break;
      }
    }
    fdfuzz::runOnce(in.data(), in.size());
  }
}

}  // namespace
