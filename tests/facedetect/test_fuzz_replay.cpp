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

// Whether a corpus input's first table loads (inputs whose mode pairs a
// mirror table are taken as source tables alone).
bool FirstTableLoads(const std::vector<uint8_t>& in) {
  if (in.size() < 2) return false;
  const uint8_t mode = in[0];
  const size_t skip = (mode & 2) ? 5 : 1;
  if (in.size() <= skip) return false;
  const uint8_t* t = in.data() + skip;
  const int32_t n = (int32_t)(in.size() - skip);
  if (mode & 1) {
    ovLUTHidSparseCascade* s = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t, n, 5);
    const bool ok = s != nullptr;
    fpov_ReleaseLUTHidSparseCascade(&s, nullptr, 0, nullptr);
    return ok;
  }
  ovLUTHidCascade* s = fpov_LoadLUTHidCascade(nullptr, nullptr, t, n, 5);
  const bool ok = s != nullptr;
  fpov_ReleaseLUTHidCascade(&s, nullptr, 0, nullptr);
  return ok;
}

TEST(ModelFuzzCorpus, BoundedMutations) {
  auto c = corpus();
  if (c.empty()) GTEST_SKIP() << "no corpus";
  std::mt19937 g(12345);
  int refused = 0, loaded = 0;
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
    const bool ok = FirstTableLoads(in);
    loaded += ok;
    refused += !ok;
  }
  // Both outcomes occur: the loaders check, and they do not refuse all.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
  // The seeds still load after all the mutated inputs.
  for (const auto& in : c) {
    if (!in.empty() && !(in[0] & 2)) {
      EXPECT_TRUE(FirstTableLoads(in));
    }
  }
}

}  // namespace
