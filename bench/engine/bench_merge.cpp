// Merges on a 12 MP burst in 0x801: one face choice (mask, seam, blend,
// working copy refresh) with the blend on two threads, the blend alone on
// two threads and on one, and the whole analysis plus the merges of four
// persons, each against decoding the burst's JPEGs with libjpeg-turbo in
// the same run.  The stairs burst, scaled up to 4000 x 3000, is the input.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "upscaled_burst.h"
#include "engine/merge_steps.h"
#include "okelvory_blend.h"
#include "okelvory_engine.h"
#include "platform/mmem.h"

namespace {

// Times face merges on a three-frame burst and sets them against decoding its JPEGs. Analysed runs
// the whole analysis and collects the persons that can be merged, each with a source frame; the
// benchmarks pass those pairs to the merge or blend calls. All engines are built in the one static
// block, so an Analysed has to be destroyed before the next is created. The times end up in
// gTimes, from which main prints the ratios.
constexpr int kW = 4000, kH = 3000, kFrames = 3;

using Burst = UpscaledBurst;

Burst& TheBurst() {
  static Burst b(kFrames, kW, kH);
  return b;
}

std::vector<uint8_t>& Block() {
  static std::vector<uint8_t> block(60u << 20);
  return block;
}

// An analysed engine over the burst, and the persons with a candidate
// outside the reference (person, frame).
struct Analysed {
  // On failure rc is non-zero and both vectors stay empty, so callers test both before taking
  // element 0. The face records are reset first because an earlier analysis has written into them.
  explicit Analysed(Burst& b) {
    b.ResetFaces();
    OKELVORY_INITPARAM p = {Block().data(), (MInt32)Block().size(), nullptr, nullptr};
    OKELVORY_Init(&e, &p);
    rc = OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10);
    if (rc != 0) return;
    for (int q = 0; q < e->nPersonNum; ++q) {
      const OKELVORY_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[q];
      // Frame 0 is the reference, so the first other index is taken and the search stops: a list
      // of 0, 2, 1 gives frame 2, and a list of just 0 adds nothing. One entry at most per person
      // keeps persons[i] and frames[i] in step.
      for (int k = 0; k < r.nFaceNum; ++k)
        if (r.pReplaceFaceImageIndex[k] != 0) {
          persons.push_back(q);
          frames.push_back(r.pReplaceFaceImageIndex[k]);
          break;
        }
    }
  }
  ~Analysed() { OKELVORY_UnInit(&e); }
  OKELVORY_ENGINE* e = nullptr;
  MRESULT rc = -1;
  std::vector<MInt32> persons, frames;
};

std::map<std::string, double> gTimes;

void BM_GetResultImg(benchmark::State& state) {
  Burst& b = TheBurst();
  if (!b.ok()) return state.SkipWithError("burst data not found");
  Analysed a(b);
  if (a.rc != 0 || a.persons.empty()) return state.SkipWithError("no candidate to merge");
  OSVL_OFFSCREEN* res = nullptr;
  const MInt32 p = a.persons[0];
  MRESULT rc = 0;
  for (auto _ : state) {
    // Back to the reference face untimed, so every timed call merges anew.
    state.PauseTiming();
    // Results are OR-ed together, so a failure in either call of one iteration is still seen after
    // the loop.
    rc |= OKELVORY_GetResultImg(a.e, &b.arr, &b.info, p, 0, &res);
    state.ResumeTiming();
    rc |= OKELVORY_GetResultImg(a.e, &b.arr, &b.info, p, a.frames[0], &res);
  }
  if (rc) state.SkipWithError("merge failed");
}

// The blend of the last merge's rectangle, on two threads and on one.
void BlendBench(benchmark::State& state, bool twoThreads) {
  Burst& b = TheBurst();
  if (!b.ok()) return state.SkipWithError("burst data not found");
  Analysed a(b);
  if (a.rc != 0 || a.persons.empty()) return state.SkipWithError("no candidate to merge");
  OSVL_OFFSCREEN* res = nullptr;
  OKELVORY_ENGINE* e = a.e;
  const MInt32 p = a.persons[0], g = a.frames[0];
  // One full merge, untimed, comes first because the loop below blends with the engine's mask,
  // luminance and result buffers as a merge leaves them.
  if (OKELVORY_GetResultImg(e, &b.arr, &b.info, p, g, &res) != 0) return state.SkipWithError("merge failed");
  MRECT B;
  OKELVORY_ScaleUpRect(e, &B, &e->prcPersonMask[p], e->nScale);
  // The person's mask rectangle, scaled up to full size, is cut down to what this frame may
  // replace. The table has one row of nPersonNum entries per frame: with 4 persons, frame 2 and
  // person 1 are at 2 * 4 + 1 = 9.
  OKELVORY_Intersection(&B, &e->prcReplace[(size_t)g * e->nPersonNum + p]);
  state.counters["rect_Mpx"] = (double)(B.right - B.left) * (B.bottom - B.top) / 1e6;
  MRESULT rc = 0;
  for (auto _ : state) {
    // A fresh copy per iteration, since the blend gets a pointer to it and B must stay the same
    // for the next round.
    MRECT r = B;
    rc |= twoThreads ? OKELVOR_blend(e, e->pLineBuf, b.frames[g], e->pResultImg, e->pLumDelta, e->pWorkMask,
                                     e->pLumBand, e->nWorkWidth, e->nWorkHeight, &r, e->ppLumTable[g], e->nScaleShift, g)
                     : OKELVOR_blendRect(e, e->pLineBuf, b.frames[g], e->pResultImg, e->pBandImg, e->pLumDelta,
                                         e->pWorkMask, e->pLumBand, e->nWorkWidth, e->nWorkHeight, &r,
                                         e->ppLumTable[g], e->nScaleShift, g);
  }
  if (rc) state.SkipWithError("blend failed");
}
void BM_BlendTwoThreads(benchmark::State& state) { BlendBench(state, true); }
void BM_BlendOneThread(benchmark::State& state) { BlendBench(state, false); }

void BM_AnalysisAndFourMerges(benchmark::State& state) {
  Burst& b = TheBurst();
  if (!b.ok()) return state.SkipWithError("burst data not found");
  MRESULT rc = 0;
  size_t merged = 0;
  for (auto _ : state) {
    // Built inside the loop, so analysis, merges and teardown are all timed, and the engine is
    // gone before the next iteration reuses the block.
    Analysed a(b);
    rc |= a.rc;
    // With fewer than four mergeable persons the count drops, and the "persons" counter shows how
    // many were really merged.
    const size_t n = std::min<size_t>(4, a.persons.size());
    merged = n;
    OSVL_OFFSCREEN* res = nullptr;
    for (size_t i = 0; i < n; ++i) rc |= OKELVORY_GetResultImg(a.e, &b.arr, &b.info, a.persons[i], a.frames[i], &res);
    state.counters["peak_MiB"] = MMemMgrGetPeak(a.e->hMemMgr) / 1048576.0;
  }
  state.counters["persons"] = (double)merged;
  if (rc) state.SkipWithError("analysis or merge failed");
}

void BM_DecodeBurstJpegs(benchmark::State& state) {
  Burst& b = TheBurst();
  if (!b.ok()) return state.SkipWithError("burst data not found");
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAllToYUV(b.jpegs, kW, kH));
}

BENCHMARK(BM_GetResultImg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalysisAndFourMerges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeBurstJpegs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  RunKeepingTimes(&argc, argv, &gTimes);
  // Indexing the map yields 0 for a benchmark that did not run, hence the tests before the
  // divisions.
  const double decode = gTimes["BM_DecodeBurstJpegs"];
  if (decode > 0) {
    const double merge2 = gTimes["BM_GetResultImg"], b2 = gTimes["BM_BlendTwoThreads"], b1 = gTimes["BM_BlendOneThread"];
    printf("decode of %d JPEGs: %.1f ms\n", kFrames, decode);
    printf("one merge, blend on two threads / decode: %.2f\n", merge2 / decode);
    if (b1 > 0 && b2 > 0) {
      // The one-thread merge is derived, not measured: the two-thread blend is taken out and the
      // one-thread blend put in. A merge of 50 ms with blends of 10 ms and 18 ms gives 50 - 10 +
      // 18 = 58 ms.
      printf("one merge, blend on one thread / decode: %.2f (blend %.1f ms on one thread, %.1f ms on two)\n",
             (merge2 - b2 + b1) / decode, b1, b2);
    }
    printf("analysis + four merges / decode: %.2f\n", gTimes["BM_AnalysisAndFourMerges"] / decode);
  }
  benchmark::Shutdown();
  return 0;
}
