// Face cascade inner loops on a real frame: sparse windows through the scan
// path (quick two-stage pass and a full 12-stage run), LUT windows of the
// verification crop, and the level images of a 600 x 450 level.  Cascades
// are fixed-seed tables of the shipped sizes (about 50 weaks per stage);
// thresholds are set so that every stage passes, the full cost per window.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "fd_test_util.h"
#include "facedetect/sparse_pair.h"
#include "facedetect/sparse_rows.h"
#include "facedetect/sparse_window.h"

namespace {

using namespace fdtest;

// Times the inner loops of the face cascades and the making of the images they read. A single 600
// x 450 grey frame is cached here, with random pixels standing in when the picture cannot be read;
// the returned Mat shares those pixels, so callers must not write to them. The cascade benchmarks
// follow one order: build a table from a fixed seed, load it, prepare the images, bind them to the
// cascade, and only then time windows at changing positions. Window results are added to a counter
// passed to DoNotOptimize, so the work cannot be dropped.
cv::Mat frameGrey() {
  static cv::Mat g;
  if (g.empty()) {
    cv::Mat img = cv::imread(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/frame_001.jpg", cv::IMREAD_GRAYSCALE);
    if (img.empty()) {
      img = cv::Mat(450, 600, CV_8U);
      cv::randu(img, 0, 255);
    }
    cv::resize(img, g, cv::Size(600, 450), 0, 0, cv::INTER_AREA);
  }
  return g;
}

// The images come from the struct's own arena, so a cascade bound to them must not be run once the
// Level is gone.
struct Level {
  Arena arena{1 << 24};
  ovImage* sum16;
  ovImage* sq;
  ovImage* lv[4];
  int w = 600, h = 450;
  Level() {
    sum16 = fpov_ovCreateImage(512, 603, OV_DEPTH_16S, 1, arena.m);
    sq = fpov_ovCreateImage(512, 603, OV_DEPTH_32S, 1, arena.m);
    int32_t step = fpov_ovImageWidthStep(600, 8, 1);
    // One block holds four 600 x 600 planes, and plane k begins k * step * 600 bytes in.
    uint8_t* block = (uint8_t*)fpov_ovAllocMem((uint32_t)(4 * step * 600), arena.m);
    for (int k = 0; k < 4; ++k) lv[k] = fpov_ovCreateImageHeader(600, 600, 8, 1, block + k * step * 600, arena.m);
  }
  // One level: its 16-bit integral (512 columns: the scan's row length) and
  // the three box-mean images.
  void build(const cv::Mat& g, int width) {
    // Strides and sizes are in bytes and must match the images made in the constructor: 512
    // entries take 1024 bytes at 16 bits and 2048 at 32 bits, over 603 rows.
    iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(g.data, (int32_t)g.step, (uint16_t*)sum16->imageData, 1024,
                                                  1024 * 603, (uint32_t*)sq->imageData, 2048, 2048 * 603,
                                                  (uint32_t)width, (uint32_t)h);
    // Copied row by row because the level may be narrower than the frame and the two row strides
    // may differ.
    for (int y = 0; y < h; ++y) memcpy(lv[0]->imageData + y * lv[0]->widthStep, g.ptr(y), (size_t)width);
    // Only the header is copied, so the height can be cut to the h + 1 rows in use while the
    // pixels stay shared and sum16 keeps its full height.
    ovImage s16 = *sum16;
    s16.height = h + 1;
    // Starts at 1 because plane 0 is the plain picture copied above.
    for (int k = 1; k < 4; ++k) fpov_ComputeimgpyramidbasedonIntegral(lv[k], &s16, width, h, k, 0, 0);
  }
};

void BM_LevelImages600x450(benchmark::State& state) {
  // The whole 600 x 450 working image: integral rows of 608 entries here
  // (the scan's 512-entry rows hold levels up to 511 pixels wide).
  cv::Mat g = frameGrey();
  const int w = 600, h = 450, entries = 608;
  std::vector<uint16_t> sum((size_t)entries * (h + 3));
  std::vector<uint32_t> sq((size_t)entries * (h + 3));
  std::vector<uint8_t> levels(4 * (size_t)w * h);
  ovImage s16{OV_IMAGE_TAG, entries, h + 1, OV_DEPTH_16S, 1, 2 * entries, (uint8_t*)sum.data()};
  ovImage lv[4];
  // Headers over one buffer of four tightly packed planes of 270000 bytes; plane 3 starts at byte
  // 810000. The timed loop fills planes 1 to 3 only.
  for (int k = 0; k < 4; ++k) lv[k] = ovImage{OV_IMAGE_TAG, w, h, 8, 1, w, levels.data() + (size_t)k * w * h};
  for (auto _ : state) {
    iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(g.data, (int32_t)g.step, sum.data(), 2 * entries,
                                                  (uint32_t)sum.size() * 2, sq.data(), 4 * entries,
                                                  (uint32_t)sq.size() * 4, w, h);
    for (int k = 1; k < 4; ++k) fpov_ComputeimgpyramidbasedonIntegral(&lv[k], &s16, w, h, k, 0, 0);
    benchmark::DoNotOptimize(levels[(size_t)3 * w * h + 1000]);
  }
  // The library multiplies this by the iteration count and divides by the time, so the value is
  // the pixels of one iteration.
  state.counters["pixels/s"] = benchmark::Counter((double)w * h, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LevelImages600x450)->Unit(benchmark::kMicrosecond);

// Lists every position of a 20 x 20 window, with y above the low nine bits and x in them: y = 2, x
// = 5 gives 1029. This holds only while x stays below 512. A 500 x 450 level gives 481 columns by
// 430 rows, 206830 candidates.
std::vector<FDCandidate> candidates(int w, int h) {
  std::vector<FDCandidate> c;
  for (int y = 0; y + 20 <= h && y < 430; y += 1)
    for (int x = 0; x + 20 <= w; x += 1) c.push_back({(y << 9) | x, 0});
  return c;
}

void BM_SparseWindows(benchmark::State& state) {
  const int stagesRun = (int)state.range(0);
  std::mt19937 g(1);
  std::vector<SparseStage> st;
  for (int i = 0; i < 12; ++i) {
    SparseStage s = randomSparseStage(g, 49);
    s.thr = -100000;
    st.push_back(s);
  }
  auto t = buildSparseTable(st, false);
  ovLUTHidSparseCascade* c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  Level L;
  cv::Mat grey = frameGrey();
  // 500 of the frame's 600 columns, since the scan's integral rows allow at most 511.
  L.build(grey, 500);
  ovImage s16 = *L.sum16;
  ovInitialSparseCascade_32shift(c, nullptr, L.sq, &s16, L.lv);
  ovSetImagesForSparseClassifierCascade(c, 1.0);
  auto cand = candidates(500, 450);
  fpov_ComputeSparseInvVar_32shift(c, 4, cand.data(), (int32_t)cand.size());
  // Cut down only after set-up, which has therefore run with all 12 stages loaded; the loop then
  // evaluates just the first stagesRun.
  c->nStages = stagesRun;
  int64_t passed = 0;
  size_t i = 0;
  for (auto _ : state) {
    int32_t conf;
    // The four values of o match the 4 passed to the variance step above and the 4 windows per
    // iteration in the rate.
    for (int o = 1; o <= 4; ++o) passed += runSparseClassifier_32shift(c, &cand[i], o, &conf, 0) > 0;
    // 97 shares no factor with the 206830 candidates, so every one is visited before any repeats,
    // and neighbouring iterations touch different pixels.
    i = (i + 97) % cand.size();
  }
  benchmark::DoNotOptimize(passed);
  state.counters["windows/s"] = benchmark::Counter(4, benchmark::Counter::kIsIterationInvariantRate);
  fpov_ReleaseLUTHidSparseCascade(&c, nullptr, 0, nullptr);
}
BENCHMARK(BM_SparseWindows)->Arg(2)->Arg(12);

// One stage on single windows, two windows an iteration.  Args: form (0
// the scalar one-window sum, 1 the scalar two-window sum, 2 and 3 the
// kernels kvSimdLevel chooses for one and two windows) and weaks.
void BM_SparseWindowStage(benchmark::State& state) {
  const int form = (int)state.range(0);
  std::mt19937 g(3);
  auto t = buildSparseTable({randomSparseStage(g, (int)state.range(1))}, false);
  ovLUTHidSparseCascade* c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  Level L;
  L.build(frameGrey(), 500);
  ovImage s16 = *L.sum16;
  ovInitialSparseCascade_32shift(c, nullptr, L.sq, &s16, L.lv);
  // Forms 0 and 2 use k and forms 1 and 3 use k2; the one not used falls back to its scalar
  // version.
  const FDSparseWindowKernel k = form == 2 ? fdSparseWindowKernel() : fpov_ComputeSparseStageSum_32shift;
  const FDSparsePairKernel k2 = form == 3 ? fdSparsePairKernel() : fdSparseStageSumPair;
  int64_t check = 0;
  int x = 0;
  const uint8_t* row = L.lv[0]->imageData + 200 * L.lv[0]->widthStep;
  for (auto _ : state) {
    if (form == 1 || form == 3) {
      // The same two factors and window positions as in the single-window branch, so the forms do
      // equal work and their rates compare directly.
      const int32_t inv[2] = {9000 + x, 9100 + x};
      const uint8_t* gg[2] = {row + x, row + x + 2};
      const FDPairSums sums = k2(&c->pStages[0], x & 3, inv, gg);
      check += sums.first + sums.second;
    } else {
      check += k(&c->pStages[0], x & 3, 9000 + x, row + x);
      check += k(&c->pStages[0], x & 3, 9100 + x, row + x + 2);
    }
    // x runs through all of 0 to 399, since 7 and 400 share no factor, and x & 3 takes each of its
    // four values equally often.
    x = (x + 7) % 400;
  }
  benchmark::DoNotOptimize(check);
  state.counters["windows/s"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate);
  fpov_ReleaseLUTHidSparseCascade(&c, nullptr, 0, nullptr);
}
BENCHMARK(BM_SparseWindowStage)->ArgsProduct({{0, 1, 2, 3}, {15, 49, 120}});

// One stage of 49 weaks on sixteen windows of a row: sixteen one-window
// sums (the scalar reference) against the row kernels.  Args: kernel level
// (0 scalar, 1 SSE2 or NEON, 2 AVX2) and lane step.
void BM_SparseRow16(benchmark::State& state) {
  const int level = (int)state.range(0), step = (int)state.range(1);
  // Returns before a kernel is chosen, so instructions the CPU lacks are never reached.
  if (level > kvSimdHardwareLevel()) {
    state.SkipWithError("kernel not run by this CPU");
    return;
  }
  std::mt19937 g(3);
  auto t = buildSparseTable({randomSparseStage(g, 49)}, false);
  ovLUTHidSparseCascade* c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  Level L;
  L.build(frameGrey(), 500);
  ovImage s16 = *L.sum16;
  ovInitialSparseCascade_32shift(c, nullptr, L.sq, &s16, L.lv);
  // The limit is lowered only while the kernel is picked. The pointer keeps that choice, and the
  // limit goes back up so that benchmarks run later are not held to this level.
  kvSimdLimit(level);
  const FDSparseRowKernel k = fdSparseRowKernel();
  kvSimdLimit(KV_SIMD_AVX2);
  int32_t inv[16], sums[16];
  for (int l = 0; l < 16; ++l) inv[l] = 9000 + 311 * l;
  int64_t check = 0;
  int x = 0;
  for (auto _ : state) {
    k(&c->pStages[0], x & 3, inv, L.lv[0]->imageData + 200 * L.lv[0]->widthStep + x, step, sums);
    // Reads a different lane as x changes, so all sixteen results are used over the run.
    check += sums[x & 15];
    x = (x + 7) % 400;
  }
  benchmark::DoNotOptimize(check);
  state.counters["windows/s"] = benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate);
  fpov_ReleaseLUTHidSparseCascade(&c, nullptr, 0, nullptr);
}
BENCHMARK(BM_SparseRow16)->ArgsProduct({{0, 1, 2}, {1, 2, 3}});

void BM_LutWindows(benchmark::State& state) {
  std::mt19937 g(2);
  std::vector<LutStage> st(14);
  for (auto& s : st) {
    s.thr = -1000000;
    // Eight features for each of the first four kinds and three for each of the other seven: 32 +
    // 21 = 53 per stage, 742 over the 14 stages.
    for (int k = 0; k < 11; ++k)
      for (int i = 0; i < (k < 4 ? 8 : 3); ++i) s.feats.push_back(randomFeature(k, g));
  }
  auto t = buildLutTable(st, false);
  ovLUTHidCascade* c = fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  Arena a(1 << 20);
  ovImage* sum = fpov_ovCreatePaddedIntegral(50, 50, a.m);
  ovImage* sq = fpov_ovCreateImage(51, 51, OV_DEPTH_32S, 1, a.m);
  ovImage* s16 = fpov_ovCreateImage(512, 53, OV_DEPTH_16S, 1, a.m);
  cv::Mat grey = frameGrey();
  // A 50 x 50 piece from the middle of the frame, cloned so that its rows are packed and the
  // cached picture is not shared.
  cv::Mat crop = grey(cv::Rect(275, 200, 50, 50)).clone();
  fpov_ovIntegralPadded(crop.data, (int32_t)crop.step, 50, 50, sum);
  ovImage src{OV_IMAGE_TAG, 50, 50, 8, 1, (int32_t)crop.step, crop.data};
  std::vector<int32_t> tmp(51 * 51);
  // 51 entries of 4 bytes make the 204-byte row. These sums only give the call below somewhere to
  // write; the cascade takes its sums from the padded integral and just sq from that call.
  ovImage s{OV_IMAGE_TAG, 51, 51, OV_DEPTH_32S, 1, 204, (uint8_t*)tmp.data()};
  fpov_ovIntegral_smallrect(&src, &s, sq);
  fpov_ovInitialCascade(c, sum, sq, s16);
  ovSetImagesForHaarClassifierCascade(c, 1.44);
  int64_t passed = 0;
  int x = 0;
  for (auto _ : state) {
    int32_t conf;
    // The fourth argument cycles through 1 to 4 as x moves, so the timing averages over all four
    // values.
    passed += ovRunLUTHaarClassifierCascade(c, x, 3, 1 + (x & 3), 2, &conf) > 0;
    x = (x + 1) % 20;
  }
  benchmark::DoNotOptimize(passed);
  state.counters["windows/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  fpov_ReleaseLUTHidCascade(&c, nullptr, 0, nullptr);
}
BENCHMARK(BM_LutWindows);

}  // namespace

BENCHMARK_MAIN();
