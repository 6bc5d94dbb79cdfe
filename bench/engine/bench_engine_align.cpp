// Working set + alignment + face blur of a five-frame 12 MP burst in 0x801,
// against decoding the same five frames from JPEG with libjpeg-turbo.
// The stairs burst, scaled up to 4000 x 3000, serves as the input.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"
#include <turbojpeg.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "burst_fixture.h"
#include "okelvory_engine.h"
#include "platform/mmem.h"

namespace {

// Times two engine paths and a JPEG decode over one shared burst that is loaded on first use. Each
// engine iteration starts a new engine in a static memory block, runs it, reads its memory peak
// and tears it down. The reporter in main copies the finished times into file-level doubles, and
// the ratios are printed from those after the last run. A benchmark that the command line leaves
// out keeps its time at 0, so the decode time is tested before anything is divided by it.
constexpr int kW = 4000, kH = 3000, kFrames = 5;

// Loading stops at the first frame that does not decode, which leaves fewer than kFrames entries;
// the benchmarks compare the size before they use the data. The struct owns the scaled frames
// until its destructor runs.
struct Burst {
  Burst() {
    for (int i = 0; i < kFrames; ++i) {
      OSVL_OFFSCREEN* small = DecodeToNV12(BurstFrame(i + 1));
      if (!small) return;
      OSVL_OFFSCREEN* big = UpscaleNV12(small, kW, kH);
      OKELVORYFreeImage_OOD(&small, nullptr);
      frames.push_back(big);
      jpegs.push_back(Encode(big));
    }
  }
  ~Burst() {
    for (auto* f : frames) OKELVORYFreeImage_OOD(&f, nullptr);
  }
  static std::vector<unsigned char> Encode(const OSVL_OFFSCREEN* img) { return EncodeNV12Jpeg(img); }
  std::vector<OSVL_OFFSCREEN*> frames;
  std::vector<std::vector<unsigned char>> jpegs;
};

Burst& TheBurst() {
  static Burst b;
  return b;
}

// Filled in by the reporter. All three benchmarks are registered in milliseconds, so the times
// divide without conversion.
double gOurs = 0, gPeer = 0, gAnalysis = 0;
MUInt32 gPeak = 0;

void BM_WorkingSetAlignBlur(benchmark::State& state) {
  Burst& b = TheBurst();
  if (b.frames.size() != kFrames) {
    state.SkipWithError("burst data not found");
    return;
  }
  // 60 MiB, allocated and zeroed once, so neither cost falls inside the timed loop.
  static std::vector<uint8_t> block(60u << 20);
  OKELVORY_IMGARRAY arr = {b.frames.data(), nullptr, 0, kFrames};
  // One face per frame in the middle of the picture, for the blur step.
  std::vector<OKELVORY_FACEREC> faces(kFrames);
  std::vector<OKELVORY_FACELIST> lists(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    faces[i] = OKELVORY_FACEREC{};
    // A 400 x 400 box whose centre, (2000, 1500), is the centre of the 4000 x 3000 frame.
    faces[i].rcFace = MRECT{1800, 1300, 2200, 1700};
    lists[i] = {&faces[i], 1};
  }
  OKELVORY_FACEINFO info = {lists.data(), kFrames, 0, 0};
  for (auto _ : state) {
    OKELVORY_ENGINE* e = nullptr;
    OKELVORY_INITPARAM p = {block.data(), (MInt32)block.size(), nullptr, nullptr};
    OKELVORY_Init(&e, &p);
    e->nImgNum = kFrames;
    e->nRefIndex = 0;
    e->nScale = OKELVORY_GetWholeSmallRatio(e, &arr);
    e->nWidth = kW;
    e->nHeight = kH;
    e->dwPixelFormat = 0x801;
    OKELVORY_CreateVorlethaneForImage(e, &arr);
    OKELVORY_InitVORLETHANEFromImage(e, b.frames[0], nullptr);
    // The engine writes blur values into the records, so they are cleared to give each iteration
    // the same input.
    for (auto& f : faces) f.dwOriginBlur = 0;
    OKELVORY_GetFaceBlurInfo(e, &arr, &info);
    e->nAlignSplit = 3;
    OKELVORY_CalAlignmentInfoFromImage(e, &arr, 0, &info, 10);
    benchmark::DoNotOptimize(e->ppBlockOffset[4]->lGlobalX);
    // Must come before OKELVORY_UnInit, because the memory manager is reached through the engine.
    gPeak = MMemMgrGetPeak(e->hMemMgr);
    OKELVORY_UnInit(&e);
  }
  state.counters["peak_MiB"] = gPeak / 1048576.0;
}

// The whole analysis: working set, blur, alignment, persons, replaceable
// regions and candidates, with the seven real faces of the burst.
void BM_ProcessFrames(benchmark::State& state) {
  Burst& b = TheBurst();
  if (b.frames.size() != kFrames) {
    state.SkipWithError("burst data not found");
    return;
  }
  static std::vector<uint8_t> block(60u << 20);
  OKELVORY_IMGARRAY arr = {b.frames.data(), nullptr, 0, kFrames};
  std::vector<std::vector<OKELVORY_FACEREC>> faces(kFrames);
  std::vector<OKELVORY_FACELIST> lists(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    for (const MRECT& r : BurstFaces(i + 1)) {
      OKELVORY_FACEREC f = {};
      // The boxes are in 1920 x 1080 coordinates. Multiplying before dividing keeps the integer
      // result exact to the pixel: x = 960 gives 960 * 4000 / 1920 = 2000.
      f.rcFace = MRECT{r.left * kW / 1920, r.top * kH / 1080, r.right * kW / 1920, r.bottom * kH / 1080};
      f.lOrient = 1;
      f.lBlink = 1;
      faces[i].push_back(f);
    }
    // Taken only once the frame's records are complete, since push_back can move them and leave an
    // earlier pointer dangling.
    lists[i] = {faces[i].data(), (MInt32)faces[i].size()};
  }
  OKELVORY_FACEINFO info = {lists.data(), kFrames, 0, 0};
  MInt32 persons = 0;
  for (auto _ : state) {
    OKELVORY_ENGINE* e = nullptr;
    OKELVORY_INITPARAM p = {block.data(), (MInt32)block.size(), nullptr, nullptr};
    OKELVORY_Init(&e, &p);
    for (auto& l : faces)
      for (auto& f : l) f.dwOriginBlur = 0;
    OKELVORY_ProcessFrames(e, &arr, 0, &info, 10);
    persons = e->nPersonNum;
    gPeak = std::max(gPeak, MMemMgrGetPeak(e->hMemMgr));
    OKELVORY_UnInit(&e);
  }
  state.counters["persons"] = persons;
  state.counters["peak_MiB"] = gPeak / 1048576.0;
}

void BM_DecodeFiveJpegs(benchmark::State& state) {
  Burst& b = TheBurst();
  if (b.jpegs.size() != kFrames) {
    state.SkipWithError("burst data not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAllToYUV(b.jpegs, kW, kH));
}

// Wall time is measured because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_WorkingSetAlignBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFiveJpegs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& r : runs) {
        if (!kvSummaryRun(r)) continue;
        // Matches by prefix, since the full name carries suffixes such as "/real_time".
        if (r.benchmark_name().find("BM_WorkingSetAlignBlur") == 0) gOurs = r.GetAdjustedRealTime();
        if (r.benchmark_name().find("BM_DecodeFiveJpegs") == 0) gPeer = r.GetAdjustedRealTime();
        if (r.benchmark_name().find("BM_ProcessFrames") == 0) gAnalysis = r.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (gPeer > 0)
    printf("working set + alignment + blur / JPEG decode time ratio: %.2f (engine peak %.1f MiB)\n", gOurs / gPeer,
           gPeak / 1048576.0);
  if (gPeer > 0 && gAnalysis > 0)
    printf("whole analysis (OKELVORY_ProcessFrames) / JPEG decode time ratio: %.2f\n", gAnalysis / gPeer);
  benchmark::Shutdown();
  return 0;
}
