// Warp plus blend of a 1000 x 1000 face region of a 4000 x 3000 frame
// through a smooth mesh, at scale shift 2, in 0x801 and 0x601, on one thread
// (the region through OKELVOR_blendRect) and two (OKELVOR_blend); the peer
// is OpenCV's bilinear remap of the same region's luma with float maps.
// Inputs come from a fixed seed; the report ends with megapixels per second
// and the two-thread speed-up per format.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "okelvory_blend.h"

namespace {

constexpr int kW = 4000, kH = 3000, kShift = 2;
constexpr MRECT kRegion = {1500, 1000, 2500, 2000};

struct Plane {
  std::vector<MUInt8> v;
};

// Inputs and engine state for one pixel format. The image headers, rec, recs and eng hold raw
// pointers into this object's own members, so a Scene must not be copied or moved, nor its vectors
// resized after construction.
struct Scene {
  MUInt32 fmt;
  OSVL_OFFSCREEN frame{}, result{}, band{};
  // Three slots per image: 0 to 2 for frame, 3 to 5 for result, 6 to 8 for band. With 0x801 the
  // third slot of each stays empty.
  std::vector<MUInt8> bufs[9];
  std::vector<MInt32> grids;
  OKELVORY_BLOCKOFFSET rec{};
  OKELVORY_BLOCKOFFSET* recs[1];
  int lowW, lowH;
  std::vector<MUInt8> mask, white, weight, table;
  std::vector<MInt16> delta;
  std::vector<MUInt16> line;
  OKELVORY_ENGINE eng{};

  void Image(OSVL_OFFSCREEN* im, int w, int h, std::vector<MUInt8>* b, std::mt19937& g) {
    im->format = fmt;
    im->width = w;
    im->height = h;
    const bool semi = fmt == 0x801;
    const int planes = semi ? 2 : 3;
    for (int k = 0; k < planes; ++k) {
      // In 0x801 the second plane holds interleaved chroma, so its rows are as many bytes as the
      // luma's; otherwise each chroma plane has half the width. Both layouts have half the rows.
      const int rb = k == 0 ? w : (semi ? w : w / 2), rows = k == 0 ? h : h / 2;
      im->pitch[k] = (rb + 3) & ~3;
      b[k].resize((size_t)im->pitch[k] * rows);
      for (auto& x : b[k]) x = (MUInt8)(g() & 0xFF);
      im->plane[k] = b[k].data();
    }
  }

  explicit Scene(MUInt32 f) : fmt(f) {
    // One generator feeds the images and then the mesh, so the order of draws fixes the data. Both
    // formats take 1.5 bytes per pixel and 4000 and 2000 need no padding, so they consume equally
    // many draws and get the same mesh.
    std::mt19937 g(2024);
    Image(&frame, kW, kH, bufs, g);
    Image(&result, kW, kH, bufs + 3, g);
    Image(&band, kW, 32, bufs + 6, g);
    // Gives 18 x 14 = 252 nodes. The last pixel column looks up cell (3999 + 128) >> 8 = 16 and
    // its right neighbour 17, so the extra two columns are needed; rows work the same way.
    const int cols = (kW + 255) / 256 + 2, rows = (kH + 255) / 256 + 2, n = cols * rows;
    // One block cut into four tables of n entries: x offsets, y offsets and their horizontal
    // slopes.
    grids.assign((size_t)4 * n, 0);
    rec.pGridX = grids.data();
    rec.pGridY = grids.data() + n;
    rec.pGridDX = grids.data() + 2 * n;
    rec.pGridDY = grids.data() + 3 * n;
    rec.lShift = 8;
    rec.lSampleShift = 12;
    rec.lHalfCell = 128;
    rec.lHalfCellMask = 127;
    rec.lCols = cols;
    rec.lRows = rows;
    rec.rcValid = MRECT{16, 16, kW - 16, kH - 16};
    // Offsets are in 1/256 pixel, so nodes move by up to 6 pixels either way.
    std::uniform_int_distribution<int> off(-6 * 256, 6 * 256);
    for (int i = 0; i < n; ++i) {
      rec.pGridX[i] = off(g);
      rec.pGridY[i] = off(g);
    }
    // The last column has no right neighbour and keeps slope 0.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c + 1 < cols; ++c) {
        const int i = r * cols + c;
        // Slope per pixel across a 256-pixel cell, truncated toward zero: a difference of 700
        // gives 2, which reaches 512 at the far end. The OpenCV peer builds its maps from these
        // same slopes.
        rec.pGridDX[i] = (rec.pGridX[i + 1] - rec.pGridX[i]) / 256;
        rec.pGridDY[i] = (rec.pGridY[i + 1] - rec.pGridY[i]) / 256;
      }
    recs[0] = &rec;
    // Quarter size forced to even numbers: 2 * (4000 / 8) = 1000 and 2 * (3000 / 8) = 750.
    lowW = 2 * (kW / (2 << kShift));
    lowH = 2 * (kH / (2 << kShift));
    const size_t ln = (size_t)lowW * lowH;
    mask.resize(ln);
    white.resize(ln);
    weight.resize(ln);
    delta.resize(ln);
    // A soft disc over the face region: white inside, a ramp at its rim,
    // the luma correction near the rim.
    const double cx = (kRegion.left + kRegion.right) / 2.0 / (1 << kShift);
    const double cy = (kRegion.top + kRegion.bottom) / 2.0 / (1 << kShift);
    // In low-resolution pixels the disc has its centre at (500, 375) and radius 125.
    const double rad = (kRegion.right - kRegion.left) / 2.0 / (1 << kShift);
    for (int y = 0; y < lowH; ++y)
      for (int x = 0; x < lowW; ++x) {
        const double d = std::hypot(x - cx, y - cy) / rad;
        const size_t i = (size_t)y * lowW + x;
        // Full strength up to 0.7 of the radius, then a linear fall to 0 at the rim: d = 0.88
        // gives 0.4, stored as 102.
        const double a = d < 0.7 ? 1.0 : (d > 1.0 ? 0.0 : (1.0 - d) / 0.3);
        mask[i] = (MUInt8)std::lround(255 * a);
        white[i] = d < 0.5 ? 255 : 0;
        weight[i] = (d > 0.5 && d < 1.0) ? 200 : 0;
        // A repeating pattern from -10 to 10.
        delta[i] = (MInt16)((x + y) % 21 - 10);
      }
    table.resize(256);
    // Brightens by 3 and saturates, so 252 and above map to 255.
    for (int i = 0; i < 256; ++i) table[i] = (MUInt8)std::min(255, i + 3);
    line.assign(3 * (size_t)kW, 0);
    eng.dwPixelFormat = fmt;
    eng.pBandImg = &band;
    eng.nWidth = kW;
    eng.nHeight = kH;
    // nScale and nScaleShift state the same factor and have to change together.
    eng.nScale = 1 << kShift;
    eng.nScaleShift = kShift;
    eng.nWorkWidth = lowW;
    eng.nWorkHeight = lowH;
    eng.ppBlockOffset = recs;
    eng.nImgNum = 1;
    eng.pMaskInner = white.data();
  }
  MUInt8* LineBuf() { return reinterpret_cast<MUInt8*>(line.data()); }
};

// Creates a scene on first use and keeps it for later runs. Being on the heap, it stays at one
// address, which its internal pointers rely on.
Scene& SceneFor(MUInt32 fmt) {
  static std::map<MUInt32, Scene*> scenes;
  auto& s = scenes[fmt];
  if (!s) s = new Scene(fmt);
  return *s;
}

const double kRegionMp = (kRegion.right - kRegion.left) * (double)(kRegion.bottom - kRegion.top) / 1e6;

void BM_Blend(benchmark::State& st) {
  const MUInt32 fmt = (MUInt32)st.range(0);
  const bool two = st.range(1) == 2;
  Scene& sc = SceneFor(fmt);
  for (auto _ : st) {
    // A fresh copy per iteration, because the call takes a non-const pointer.
    MRECT r = kRegion;
    const MRESULT rc =
        two ? OKELVOR_blend(&sc.eng, sc.LineBuf(), &sc.frame, &sc.result, sc.delta.data(),
                            sc.mask.data(), sc.weight.data(), sc.lowW, sc.lowH, &r,
                            sc.table.data(), kShift, 0)
            : OKELVOR_blendRect(&sc.eng, sc.LineBuf(), &sc.frame, &sc.result, &sc.band,
                                sc.delta.data(), sc.mask.data(), sc.weight.data(), sc.lowW,
                                sc.lowH, &r, sc.table.data(), kShift, 0);
    // A run marked as failed is dropped by kvSummaryRun, so the closing summary leaves it out.
    if (rc != MOK) st.SkipWithError("blend failed");
    benchmark::DoNotOptimize(sc.result.plane[0][(size_t)1500 * sc.result.pitch[0] + 2000]);
  }
  st.counters["MP/s"] = benchmark::Counter(kRegionMp * st.iterations(), benchmark::Counter::kIsRate);
}
// The argument names and UseRealTime become part of the run name, such as
// "BM_Blend/fmt:2049/threads:1/real_time", which main looks up literally. Wall time is needed so
// that the two-thread rate reflects elapsed time.
BENCHMARK(BM_Blend)
    ->ArgsProduct({{0x801, 0x601}, {1, 2}})
    ->ArgNames({"fmt", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The warp alone: the region's rows through the band warp (luma and the
// interleaved chroma of 0x801), 32 rows per call as the blend takes them.
void BM_WarpBand(benchmark::State& st) {
  Scene& sc = SceneFor(0x801);
  for (auto _ : st) {
    for (MInt32 y = kRegion.top; y < kRegion.bottom; y += 32) {
      // The band has 32 rows, so the 1000 region rows take 31 full calls and a last one of 8 rows.
      const MInt32 y1 = y + 32 < kRegion.bottom ? y + 32 : kRegion.bottom;
      if (OKELVORY_rotateBlend_Line(&sc.rec, &sc.frame, &sc.band, kRegion.left, y, kRegion.right, y1) != MOK)
        st.SkipWithError("warp failed");
    }
    benchmark::DoNotOptimize(sc.band.plane[0][kRegion.left]);
  }
  st.counters["MP/s"] = benchmark::Counter(kRegionMp * st.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WarpBand)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: luma of the same region through the same offsets, float maps.
void BM_CvRemapLuma(benchmark::State& st) {
  Scene& sc = SceneFor(0x801);
  const int w = kRegion.right - kRegion.left, h = kRegion.bottom - kRegion.top;
  cv::Mat src(kH, kW, CV_8UC1, sc.frame.plane[0], sc.frame.pitch[0]);
  cv::Mat mx(h, w, CV_32FC1), my(h, w, CV_32FC1), dst;
  const OKELVORY_BLOCKOFFSET& m = sc.rec;
  // The maps are built before the timed loop, so the peer's time covers the remap alone.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int X = x + kRegion.left, Y = y + kRegion.top;
      // Nodes sit half a cell off the pixel grid. For X = 1500, Y = 1000: ux = 1628 gives column 6
      // and fx = 92, u = 1128 gives row 4 and fy = 104, so i = 4 * 18 + 6 = 78 and j = 96.
      const int u = Y + 128, cyy = u >> 8, fy = u - cyy * 256;
      const int ux = X + 128, cxx = ux >> 8, fx = ux - cxx * 256;
      const int i = cyy * m.lCols + cxx, j = i + m.lCols;
      auto one = [&](const MInt32* o, const MInt32* s) {
        const double top = o[i] + fx * (double)s[i], bot = o[j] + fx * (double)s[j];
        // Removes both scales, 256 from the vertical weights and 256 from the offset unit: a
        // constant offset of 1536 comes out as 6 pixels.
        return (top * (256 - fy) + bot * fy) / 65536.0;
      };
      // Offsets are subtracted: they point from the source position to the output position.
      mx.at<float>(y, x) = (float)(X - one(m.pGridX, m.pGridDX));
      my.at<float>(y, x) = (float)(Y - one(m.pGridY, m.pGridDY));
    }
  for (auto _ : st) {
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data[0]);
  }
  st.counters["MP/s"] = benchmark::Counter(kRegionMp * st.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CvRemapLuma)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time per iteration of every benchmark (the median with
// repetitions) for the summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (kvSummaryRun(r)) ms[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // the peer on one thread, as ours
  benchmark::Initialize(&argc, argv);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\nRegion %.1f MP at scale shift %d:\n", kRegionMp, kShift);
  for (const char* f : {"2049", "1537"}) {  // 0x801, 0x601
    const std::string one = std::string("BM_Blend/fmt:") + f + "/threads:1/real_time";
    const std::string two = std::string("BM_Blend/fmt:") + f + "/threads:2/real_time";
    // Checks with count first, since operator[] would insert a zero for a run that was filtered
    // out.
    if (rec.ms.count(one) && rec.ms.count(two))
      std::printf("  format 0x%x: 1 thread %.1f MP/s, 2 threads %.1f MP/s, speed-up %.2fx\n",
                  (unsigned)std::stoi(f), kRegionMp * 1e3 / rec.ms[one],
                  kRegionMp * 1e3 / rec.ms[two], rec.ms[one] / rec.ms[two]);
  }
  const std::string remap = "BM_CvRemapLuma/real_time", warp = "BM_WarpBand/real_time";
  if (rec.ms.count(remap) && rec.ms[remap] > 0) {
    std::printf("ours / cv::remap of the luma (median with repetitions):\n");
    // The warp handles 1.5 samples per pixel and the peer one, so a ratio of 1.5 means equal cost
    // per sample.
    if (rec.ms.count(warp)) std::printf("  warp, luma and chroma (0x801): %.2f\n", rec.ms[warp] / rec.ms[remap]);
    for (const char* f : {"2049", "1537"}) {
      const std::string one = std::string("BM_Blend/fmt:") + f + "/threads:1/real_time";
      if (rec.ms.count(one))
        std::printf("  warp + blend, 0x%x, one thread: %.2f\n", (unsigned)std::stoi(f), rec.ms[one] / rec.ms[remap]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
