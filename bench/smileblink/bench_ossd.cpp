// Smile and blink verdicts of whole faces: 20 faces of 200 x 200 pixels in
// one grey picture, through the still smile call and the blink call, on
// random tables shaped like the trained ones (stage counts and sizes) whose
// stages pass about half of the windows, so that every scan runs through
// its scales.  Reports faces per second; a checksum keeps the verdicts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "haar_table_builder.h"
#include "osbd_engine.h"
#include "ossd_engine.h"

namespace {

using ssbd_test::Rng;

// Times the smile and the blink engine on synthetic faces. RandomCascade turns a seed and a list
// of stage sizes into a table; each benchmark gathers its tables in a set, opens an engine on it,
// and passes the picture and face list of a Scene to the detector in the loop. The fixed seeds
// repeat the same work in each run, and the verdicts and rectangles are summed so that the results
// are used.
ssbd_test::Table RandomCascade(uint32_t seed, int w, int h, const std::vector<int>& sizes) {
  Rng rng(seed);
  std::vector<ssbd_test::Stage> stages;
  for (int n : sizes) stages.push_back(ssbd_test::RandomStage(rng, n, w, h, 0, 3000));
  return ssbd_test::BuildTable(w, h, stages);
}

// Twenty squares, five across and four down, fill the 1000 x 800 picture without gaps. The img and
// in records point into the vectors of the same object, so a Scene must stay where it was built
// and not be copied.
struct Scene {
  static constexpr int kFaces = 20, kSide = 200, kW = 1000, kH = 800;
  std::vector<uint8_t> pixels;
  OSVL_OFFSCREEN img{};
  std::vector<MRECT> rects;
  std::vector<MInt32> codes;
  OSSBD_FACEINPUT in{};
  Scene() : pixels(static_cast<size_t>(kW) * kH) {
    Rng rng(17);
    for (auto& p : pixels) p = static_cast<uint8_t>(rng.Next() >> 24);
    img.format = 0x701;
    img.width = kW;
    img.height = kH;
    img.plane[0] = pixels.data();
    img.pitch[0] = kW;
    for (int i = 0; i < kFaces; ++i) {
      const int x = (i % 5) * kSide, y = (i / 5) * kSide;
      // Right and bottom are the last pixels inside the face: the first one runs from 0 to 199 and
      // its neighbour starts at 200.
      rects.push_back(MRECT{x, y, x + kSide - 1, y + kSide - 1});
      codes.push_back(1);
    }
    in = OSSBD_FACEINPUT{rects.data(), codes.data(), kFaces};
  }
};

// The table sizes sum to 475 weak classifiers for smile, 360 for kid, 450 for yaw and 30 for
// state.
void BM_SmileFaces(benchmark::State& st) {
  const auto smile = RandomCascade(1, 20, 14, {10, 20, 25, 30, 40, 50, 60, 70, 80, 90});
  const auto kid = RandomCascade(2, 20, 14, {10, 20, 30, 40, 50, 60, 70, 80});
  const auto yaw = RandomCascade(3, 20, 14, {10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65});
  const auto state = RandomCascade(4, 20, 14, {30});
  // The set holds pointers into the tables above. Being declared first, they outlive the engine,
  // which is released at the end of the function.
  OSSD_TABLESET set{};
  // The four smile slots share one table, so whichever of them is used, the amount of work is the
  // same.
  set.tSmile26 = set.tSmile27 = set.tSmile28 = set.tSmile30 = {smile.words.data(), smile.bytes()};
  set.tKidSmile = {kid.words.data(), kid.bytes()};
  set.tYaw = {yaw.words.data(), yaw.bytes()};
  set.tSmileState = {state.words.data(), state.bytes()};
  OSSD_ENGINE* e = nullptr;
  OSSD_INITPARAM p = {12, 1, 1};
  if (OSSD_InitSmileEngineWithTables(nullptr, &e, &p, &set) != 0) {
    st.SkipWithError("init");
    return;
  }
  Scene s;
  OSSBD_DETECTRESULT res{};
  int64_t check = 0;
  for (auto _ : st) {
    OSSD_SmileDetect_STATICIMG(e, &s.img, &s.in, &res, nullptr, nullptr);
    // The call leaves its results in arrays reached through res, one entry per face in input
    // order, and the sum reads all twenty.
    for (int i = 0; i < Scene::kFaces; ++i) check += res.pResult[i] + res.pRect[i].left;
    benchmark::DoNotOptimize(check);
  }
  // The value is per iteration; the library multiplies it by the iterations and divides by the
  // time, so 20 faces in 10 ms show as 2000 per second.
  st.counters["faces_per_s"] = benchmark::Counter(static_cast<double>(Scene::kFaces), benchmark::Counter::kIsIterationInvariantRate);
  OSSD_UninitSmileEngine(e);
}
BENCHMARK(BM_SmileFaces)->Unit(benchmark::kMillisecond);

// Same course as the smile benchmark, with two tables of different window sizes: 19 x 12 for open
// eyes and 24 x 17 for closed ones.
void BM_BlinkFaces(benchmark::State& st) {
  const auto open = RandomCascade(5, 19, 12, {10, 20, 30, 40, 50, 60});
  const auto closed = RandomCascade(6, 24, 17, {10, 15, 20, 30, 40, 50, 60, 70, 80, 90});
  OSBD_TABLESET set{};
  set.tEyeOpen = {open.words.data(), open.bytes()};
  set.tEyeClose = {closed.words.data(), closed.bytes()};
  OSBD_ENGINE* e = nullptr;
  // The loop needs a working engine, so a failed init reports an error and leaves before the scene
  // is built.
  if (OSBD_InitBlinkEngineWithTables(nullptr, &e, &set) != 0) {
    st.SkipWithError("init");
    return;
  }
  Scene s;
  OSSBD_DETECTRESULT res{};
  int64_t check = 0;
  for (auto _ : st) {
    OSBD_BlinkDetect(e, &s.img, &s.in, &res, nullptr, nullptr);
    for (int i = 0; i < Scene::kFaces; ++i) check += res.pResult[i] + res.pRect[i].left;
    benchmark::DoNotOptimize(check);
  }
  st.counters["faces_per_s"] = benchmark::Counter(static_cast<double>(Scene::kFaces), benchmark::Counter::kIsIterationInvariantRate);
  OSBD_UninitBlinkEngine(e);
}
BENCHMARK(BM_BlinkFaces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
