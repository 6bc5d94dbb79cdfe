// Difference maps and the edge-offset measurement, single thread.
//
// - Colour difference map (brightness-compensated, threshold 15) of a
//   650x486 planar 4:4:4 working frame pair, then the engine's opening (two
//   erosions, two dilations), and the opening alone against OpenCV's
//   erode/dilate with the same 3x3 cross on the same map.
// - One full edge-offset measurement (OKELVORY_GetEdgeOffset) of a 1920x1080
//   frame against the reference.
// Frames: frames 1 and 2 of the stairs burst (half size, cropped for the
// working pair), or seeded textures when the data set is missing.  Prints
// ours / OpenCV for the opening at the end.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"
#include <stdio.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "okelvory_diffmap.h"
#include "okelvory_edgeoffset.h"
#include "platform/mmem.h"

namespace {

// Width 650 is not a multiple of 16, so rows of the working images are 656 bytes apart while the
// difference maps are packed at kW. The two strides are passed separately and must not be swapped.
constexpr int kW = 650, kH = 486;

// Packed RGB with no row padding: pixel (x, y) starts at (y * w + x) * 3. An empty px marks a
// frame that could not be read or decoded.
struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
};

// Decodes a burst frame at 1/scale size into RGB; empty when missing.
Rgb decode(int index, int scale) {
  Rgb out;
  std::vector<unsigned char> jpg;
  if (!kvtest::ReadFile(kvtest::BurstFramePath(KV_DATA_DIR, index), &jpg) || jpg.empty()) return out;
  tjhandle tj = tjInitDecompress();
  int w, h, sub, cs;
  if (tjDecompressHeader3(tj, jpg.data(), (unsigned long)jpg.size(), &w, &h, &sub, &cs) == 0) {
    // Rounds up, as TurboJPEG does for its scaled sizes: a width of 1951 at scale 2 gives 976.
    // Rounding down would ask for a size smaller than the half-size image and make the library
    // pick a smaller scale.
    out.w = (w + scale - 1) / scale;
    out.h = (h + scale - 1) / scale;
    out.px.resize((size_t)out.w * out.h * 3);
    // Pitch 0 means tightly packed rows. On failure the half-filled image is dropped, so the
    // caller sees an empty px and switches to the texture.
    if (tjDecompress2(tj, jpg.data(), (unsigned long)jpg.size(), out.px.data(), out.w, 0, out.h,
                      TJPF_RGB, 0) != 0)
      out = Rgb();
  }
  tjDestroy(tj);
  return out;
}

// Seeded smooth texture standing in for a missing frame.
Rgb texture(int w, int h, unsigned seed) {
  Rgb out;
  out.w = w, out.h = h;
  out.px.resize((size_t)w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The seed shifts the phases: going from 1 to 2 moves the first wave by 20 pixels in x (1
        // / 0.05) and the diagonal one by about 3, so the two textures differ like a pair with
        // motion. Values stay within 38 to 218.
        const double v = 128 + 60 * std::sin(0.05 * x + seed + c) * std::cos(0.07 * y - c) +
                         30 * std::sin(0.31 * (x + y) + seed);
        out.px[((size_t)y * w + x) * 3 + c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return out;
}

struct Yuv {
  int w = 0, h = 0, pitch = 0;
  std::vector<MUInt8> y, u, v;
  // The returned header borrows the vectors' memory. It is valid while this object lives and its
  // planes are not resized.
  OSVL_OFFSCREEN img(MUInt32 format) {
    OSVL_OFFSCREEN o = {};
    o.format = format;
    o.width = w;
    o.height = h;
    o.plane[0] = y.data();
    o.plane[1] = u.data();
    o.plane[2] = v.data();
    o.pitch[0] = o.pitch[1] = o.pitch[2] = pitch;
    return o;
  }
};

// Cuts a w x h window at (x0, y0) and converts it to three full-size planes. The window must lie
// inside the source, as nothing is clipped here: 150 + 650 = 800 and 20 + 486 = 506 fit the
// 960x540 texture.
Yuv to_yuv(const Rgb& rgb, int x0, int y0, int w, int h) {
  Yuv o;
  o.w = w, o.h = h, o.pitch = (w + 15) & ~15;
  o.y.assign((size_t)o.pitch * h, 0);
  o.u = o.y;
  o.v = o.y;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &rgb.px[((size_t)(y + y0) * rgb.w + x + x0) * 3];
      // Full-range luma, with scaled B-Y in u and R-Y in v. Pure red gives Y = 76.2, u = 85 and v
      // = 255.4, which is why q has to clamp before it narrows to a byte.
      const double Y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      auto q = [](double v) { return (MUInt8)(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
      o.y[(size_t)y * o.pitch + x] = q(Y);
      o.u[(size_t)y * o.pitch + x] = q(128 + (p[2] - Y) * 0.564);
      o.v[(size_t)y * o.pitch + x] = q(128 + (p[0] - Y) * 0.713);
    }
  return o;
}

struct Work {
  Yuv ref, cur;      // working pair
  Yuv full_ref, full_cur;  // full-size luma for the edge offset
  std::vector<MUInt8> map;
};

// Builds the shared inputs on the first call and keeps them until the process ends. Benchmarks
// call it before their timed loop, so decoding is not measured.
Work& work() {
  static Work* w = nullptr;
  if (w) return *w;
  w = new Work;
  Rgb a = decode(1, 2), b = decode(2, 2);
  // If either frame is missing both are replaced, so a photo is never compared with a texture.
  if (a.px.empty() || b.px.empty()) a = texture(960, 540, 1), b = texture(960, 540, 2);
  w->ref = to_yuv(a, 150, 20, kW, kH);
  w->cur = to_yuv(b, 150, 20, kW, kH);
  Rgb fa = decode(1, 1), fb = decode(2, 1);
  if (fa.px.empty() || fb.px.empty()) fa = texture(1920, 1080, 1), fb = texture(1920, 1080, 2);
  w->full_ref = to_yuv(fa, 0, 0, fa.w, fa.h);
  w->full_cur = to_yuv(fb, 0, 0, fb.w, fb.h);
  w->map.assign((size_t)kW * kH, 0);
  return *w;
}

// Works in place on a packed kW x kH map. The erosions must come first: they remove small specks,
// and the dilations then grow back what survived. The reverse order would close gaps instead.
void open_map(MUInt8* m) {
  Erode_OAP(m, kW, kW, kH);
  Erode_OAP(m, kW, kW, kH);
  Dilate_OAP(m, kW, kW, kH);
  Dilate_OAP(m, kW, kW, kH);
}

void BM_Ours_ColorDiffMap(benchmark::State& state) {
  Work& w = work();
  OSVL_OFFSCREEN a = w.cur.img(0x604), b = w.ref.img(0x604);
  MInt32 r = 0;
  for (auto _ : state) {
    // The current frame goes first and the reference second. The map is overwritten in each
    // iteration; the return value is reported as the brightness counter.
    r = CalColorDiffMapBW_Pt_2threshold_OAP(&a, &b, w.map.data(), kW, 0, 0, 15);
    benchmark::DoNotOptimize(w.map.data());
  }
  size_t changed = 0;
  for (MUInt8 v : w.map) changed += v == 255;
  state.counters["brightness"] = r;
  state.counters["changed_px"] = (double)changed;
}

void BM_Ours_ColorDiffMapAndOpening(benchmark::State& state) {
  Work& w = work();
  OSVL_OFFSCREEN a = w.cur.img(0x604), b = w.ref.img(0x604);
  // A private buffer, because the opening works in place and w.map is shared with the other
  // benchmarks.
  std::vector<MUInt8> m((size_t)kW * kH);
  for (auto _ : state) {
    CalColorDiffMapBW_Pt_2threshold_OAP(&a, &b, m.data(), kW, 0, 0, 15);
    open_map(m.data());
    benchmark::DoNotOptimize(m.data());
  }
  size_t kept = 0;
  for (MUInt8 v : m) kept += v == 255;
  state.counters["kept_px"] = (double)kept;
}

// The opening alone; each iteration starts from the same difference map.
void BM_Ours_Opening(benchmark::State& state) {
  Work& w = work();
  OSVL_OFFSCREEN a = w.cur.img(0x604), b = w.ref.img(0x604);
  // Computed here rather than taken from an earlier benchmark, which a command-line filter may
  // have left out.
  CalColorDiffMapBW_Pt_2threshold_OAP(&a, &b, w.map.data(), kW, 0, 0, 15);
  std::vector<MUInt8> m(w.map.size());
  for (auto _ : state) {
    // Restores the unopened map, since open_map overwrites its input. This copy of 315,900 bytes
    // is timed, and the OpenCV version pays for it too.
    std::memcpy(m.data(), w.map.data(), m.size());
    open_map(m.data());
    benchmark::DoNotOptimize(m.data());
  }
  size_t kept = 0;
  for (MUInt8 v : m) kept += v == 255;
  state.counters["kept_px"] = (double)kept;
}

void BM_OpenCv_Opening(benchmark::State& state) {
  Work& w = work();
  OSVL_OFFSCREEN a = w.cur.img(0x604), b = w.ref.img(0x604);
  CalColorDiffMapBW_Pt_2threshold_OAP(&a, &b, w.map.data(), kW, 0, 0, 15);
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  std::vector<MUInt8> m(w.map.size());
  // mat wraps m without copying. Four passes alternate between mat and tmp, so the last one lands
  // back in m, where the count below reads it.
  cv::Mat mat(kH, kW, CV_8UC1, m.data()), tmp(kH, kW, CV_8UC1);
  for (auto _ : state) {
    std::memcpy(m.data(), w.map.data(), m.size());
    cv::erode(mat, tmp, cross);
    cv::erode(tmp, mat, cross);
    cv::dilate(mat, tmp, cross);
    cv::dilate(tmp, mat, cross);
    benchmark::DoNotOptimize(m.data());
  }
  size_t kept = 0;
  for (MUInt8 v : m) kept += v == 255;
  state.counters["kept_px"] = (double)kept;
}

void BM_Ours_EdgeOffsetMeasurement(benchmark::State& state) {
  Work& w = work();
  // Here the reference comes first, the opposite of the difference map calls.
  OSVL_OFFSCREEN a = w.full_ref.img(0x604), b = w.full_cur.img(0x604);
  OKELVORYOMF_FOCUS* f = nullptr;
  if (OKELVORYOMF_FOCUS_Init(nullptr, &f, a.width, a.height) != 0) {
    state.SkipWithError("no context");
    return;
  }
  MRECT valid = {0, 0, 0, 0};
  for (auto _ : state) {
    // Clears the starting offset so that an iteration does not begin from what the previous call
    // left there.
    f->ptGlobalOffset[1].x = 0;
    f->ptGlobalOffset[1].y = 0;
    OKELVORY_GetEdgeOffset(nullptr, f, &a, &b, &valid, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(f->pOffsetX[1]);
  }
  // Offsets are in 1/256 pixel: a stored 384 is shown as 1.5. This must be read before the context
  // is released below.
  state.counters["node0_x"] = f->pOffsetX[1] ? f->pOffsetX[1][f->lGridCols + 1] / 256.0 : 0;
  state.counters["valid_w"] = valid.right - valid.left;
  OKELVORYOMF_FOCUS_Uninit(nullptr, f);
}

BENCHMARK(BM_Ours_ColorDiffMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_ColorDiffMapAndOpening)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Opening)->Unit(benchmark::kMicrosecond);
// Keep the same unit as BM_Ours_Opening: the reporter stores times in the benchmark's unit, and
// the final ratio divides them directly.
BENCHMARK(BM_OpenCv_Opening)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_EdgeOffsetMeasurement)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perIter;
  // Records the times, then hands the runs on to the base class, which prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (kvSummaryRun(r)) perIter[kvSummaryKey(r)] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const auto ours = rep.perIter.find("BM_Ours_Opening");
  const auto peer = rep.perIter.find("BM_OpenCv_Opening");
  // A filter can leave out either benchmark, in which case no ratio is printed.
  if (ours != rep.perIter.end() && peer != rep.perIter.end() && peer->second > 0)
    printf("erode x2 + dilate x2, ours / OpenCV time ratio: %.3f\n", ours->second / peer->second);
  return 0;
}
