// The analysis of a five-frame 12 MP burst in 0x801 with the replaceable-
// region step shared over two threads, and that step alone on one thread
// and on two, in one run; prints the step's ratio and the analysis's.  The
// stairs burst, scaled up to 4000 x 3000, is the input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/replace_regions.h"
#include "okelvory_engine.h"
#include "okelvory_image.h"
#include "upscaled_burst.h"

namespace {

constexpr int kW = 4000, kH = 3000, kFrames = 5;

UpscaledBurst& TheBurst() {
  static UpscaledBurst b(kFrames, kW, kH);
  return b;
}

std::vector<uint8_t>& Block() {
  static std::vector<uint8_t> block(60u << 20);
  return block;
}

OKELVORY_ENGINE* Analyse(UpscaledBurst& b, MRESULT* rc) {
  b.ResetFaces();
  OKELVORY_ENGINE* e = nullptr;
  OKELVORY_INITPARAM p = {Block().data(), (MInt32)Block().size(), nullptr, nullptr};
  *rc = OKELVORY_Init(&e, &p);
  if (*rc == 0) *rc = OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10);
  return e;
}

std::map<std::string, double> gTimes;

void BM_AnalysisRegionStepTwoThreads(benchmark::State& state) {
  UpscaledBurst& b = TheBurst();
  if (!b.ok()) return state.SkipWithError("burst data not found");
  MRESULT rc = 0;
  for (auto _ : state) {
    MRESULT r;
    OKELVORY_ENGINE* e = Analyse(b, &r);
    rc |= r;
    benchmark::DoNotOptimize(e->prcReplace[e->nPersonNum]);
    OKELVORY_UnInit(&e);
  }
  if (rc) state.SkipWithError("analysis failed");
}

// The region step again on an analysed engine, each time from the frames'
// unwarped working images (made again untimed), with the worker taking the
// frames below the analysis's split, or none.
void RegionStep(benchmark::State& state, bool twoThreads) {
  UpscaledBurst& b = TheBurst();
  if (!b.ok()) return state.SkipWithError("burst data not found");
  MRESULT rc;
  OKELVORY_ENGINE* e = Analyse(b, &rc);
  if (rc) return state.SkipWithError("analysis failed");
  const MInt32 split = e->nAlignSplit;
  for (auto _ : state) {
    state.PauseTiming();
    for (MInt32 f = 1; f < kFrames; ++f)
      rc |= ORW_ScaleCropImage(e->hMemMgr, b.frames[f], e->ppWorkImg[f], nullptr, e->nScale, 0);
    e->nAlignSplit = twoThreads ? split : 0;
    state.ResumeTiming();
    rc |= OKELVORY_CalFaceReplacedInfoFromImage(e, &b.arr, 0, nullptr, 0);
  }
  e->nAlignSplit = split;
  OKELVORY_UnInit(&e);
  if (rc) state.SkipWithError("region step failed");
}
void BM_RegionStepTwoThreads(benchmark::State& state) { RegionStep(state, true); }
void BM_RegionStepOneThread(benchmark::State& state) { RegionStep(state, false); }

BENCHMARK(BM_AnalysisRegionStepTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RegionStepTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegionStepOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  RunKeepingTimes(&argc, argv, &gTimes);
  const double a2 = gTimes["BM_AnalysisRegionStepTwoThreads"], s2 = gTimes["BM_RegionStepTwoThreads"],
               s1 = gTimes["BM_RegionStepOneThread"];
  if (a2 > 0 && s1 > 0 && s2 > 0) {
    // The analysis with the step on one thread: the same work but the step.
    const double a1 = a2 - s2 + s1;
    printf("region step of %d frames: %.1f ms on one thread, %.1f ms on two: ratio %.2f\n", kFrames, s1, s2, s1 / s2);
    printf("analysis: %.1f ms with the step on one thread, %.1f ms on two: ratio %.2f\n", a1, a2, a1 / a2);
  }
  benchmark::Shutdown();
  return 0;
}
