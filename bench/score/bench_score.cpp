// OBST_SelectFrame over ten 640x480 frames with five faces each.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "obst_engine.h"
#include "okelvory_image.h"

namespace {

// Builds ten noisy pictures with fixed face boxes, then times a whole engine cycle of init, frame
// selection and uninit per iteration.
void BM_SelectFrame(benchmark::State& state) {
  constexpr int kFrames = 10;
  std::mt19937 rng(7);
  std::vector<OSVL_OFFSCREEN*> imgs(kFrames);
  std::vector<OBST_FRAMEDATA> recs(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    OKELVORYCreateImage_OOD(&imgs[i], 640, 480, 0x801, nullptr);
    // Luma lies in 110 to 139 and the 640 x 240 bytes of interleaved chroma in 125 to 130. Plain
    // indexing relies on a row pitch of 640.
    for (int k = 0; k < 640 * 480; ++k) imgs[i]->plane[0][k] = (uint8_t)(110 + rng() % 30);
    for (int k = 0; k < 640 * 240; ++k) imgs[i]->plane[1][k] = (uint8_t)(125 + rng() % 6);
    recs[i] = OBST_FRAMEDATA{};
    recs[i].nFace = 5;
    // Boxes 80 wide with gaps of 40; the last one spans 500 to 580 and stays inside the picture.
    for (int f = 0; f < 5; ++f) recs[i].rcFace[f] = MRECT{20 + 120 * f, 150, 100 + 120 * f, 240};
  }
  // Allocated once and handed to each init, so the loop does not time this allocation.
  std::vector<uint8_t> block(OBST_WORK_BYTES);
  std::vector<MInt32> scores(kFrames);
  MInt32 param[3] = {0, kFrames, kFrames};
  for (auto _ : state) {
    OBST_ENGINE* e = nullptr;
    OBST_init(block.data(), &e, param);
    OKELVORY_IMGARRAY arr = {imgs.data(), nullptr, 8, kFrames};
    OBST_SelectFrame(e, &arr, recs.data(), scores.data());
    OBST_uninit(&e);
    benchmark::DoNotOptimize(scores[3]);
  }
  // Ten frames per iteration, divided by the elapsed time.
  state.counters["frames_per_s"] = benchmark::Counter((double)kFrames * state.iterations(), benchmark::Counter::kIsRate);
  for (auto*& p : imgs) OKELVORYFreeImage_OOD(&p, nullptr);
}
BENCHMARK(BM_SelectFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
