// Reduction of a 4000 x 3000 frame (0x801 and 0x601) by 2, 3, 4 and 8 into
// planar 4:4:4 (0x604): ORW_ScaleCropImage against OpenCV's INTER_AREA
// resize and libyuv's box scaler doing the same job on the same planes
// (luma of the rounded crop to the output size, each chroma plane from its
// crop to the output size, interleaved chroma split into two planes).
// Everything runs on one thread.  The summary at the end gives our time
// over each peer's per case (below 1: we are faster).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "okelvory_image.h"

namespace {

// Runs the same reduction through three implementations and prints a table of their times. The
// main function registers one BM_Resample per format, factor and implementation; each takes a
// shared source from GetFrame, makes its own Out and calls RunOnce in the timed loop. Collector
// stores the times under the registered names, and main rebuilds those names with CaseName to find
// them again, so both places must format them alike.
const int kW = 4000, kH = 3000;

// Source picture of random bytes. The record points into the vectors of this same object, so a
// copied Frame would still point at the pixels of the first one; the code hands out references
// only.
struct Frame {
  MUInt32 format;
  std::vector<MUInt8> y, c1, c2;
  OSVL_OFFSCREEN rec = {};
  explicit Frame(MUInt32 fmt) : format(fmt) {
    // The seed depends on the format alone, so each run of the program sees the same pixels.
    std::mt19937 rng(20261231u + fmt);
    y.resize((size_t)kW * kH);
    const bool nv = fmt == 0x801;
    // Interleaved chroma is one plane of 4000 x 1500 = 6,000,000 bytes; planar chroma is two
    // planes of 2000 x 1500 = 3,000,000 bytes each.
    c1.resize(nv ? (size_t)kW * kH / 2 : (size_t)kW / 2 * kH / 2);
    if (!nv) c2.resize((size_t)kW / 2 * kH / 2);
    for (auto* v : {&y, &c1, &c2})
      for (auto& b : *v) b = (MUInt8)(rng() >> 24);
    rec.format = fmt;
    rec.width = kW;
    rec.height = kH;
    rec.plane[0] = y.data();
    rec.pitch[0] = kW;
    rec.plane[1] = c1.data();
    rec.pitch[1] = nv ? kW : kW / 2;
    if (!nv) {
      rec.plane[2] = c2.data();
      rec.pitch[2] = kW / 2;
    }
  }
};

// The first call builds both pictures, whichever is asked for, and BM_Resample makes that call
// before its timed loop. A format other than 0x801 gets the 0x601 picture.
const Frame& GetFrame(MUInt32 fmt) {
  static Frame nv(0x801), i420(0x601);
  return fmt == 0x801 ? nv : i420;
}

// Destination with three full-size planes, since 4:4:4 chroma is as large as luma. Its record
// points into its own vectors, as in Frame.
struct Out {
  int w, h;
  std::vector<MUInt8> p[3];
  OSVL_OFFSCREEN rec = {};
  Out(int n) {
    // Rounds the size down to even numbers. Factor 3 gives 2 * (4000 / 6) = 1332 by 1000, and
    // factor 8 gives 500 by 2 * (3000 / 16) = 374.
    w = 2 * (kW / (2 * n));
    h = 2 * (kH / (2 * n));
    rec.format = 0x604;
    rec.width = w;
    rec.height = h;
    for (int i = 0; i < 3; ++i) {
      p[i].assign((size_t)w * h, 0);
      rec.plane[i] = p[i].data();
      rec.pitch[i] = w;
    }
  }
  // Samples every 61st byte of each plane, which is enough to make the result depend on the output
  // at little cost.
  uint64_t Checksum() const {
    uint64_t s = 0;
    for (int i = 0; i < 3; ++i)
      for (size_t k = 0; k < p[i].size(); k += 61) s = s * 31 + p[i][k];
    return s;
  }
};

uint64_t g_checksum = 0;

enum Impl { kOurs, kOpenCV, kLibyuv };
// Indexed by Impl, so the order must follow the enum.
const char* kImplName[] = {"ours", "opencv", "libyuv"};

void RunOnce(Impl impl, const Frame& f, int n, Out& o, std::vector<MUInt8>& tmp) {
  // A whole multiple of the output, so the luma ratio is exactly n: factor 3 reads 3996 of the
  // 4000 columns, and factor 8 reads 2992 of the 3000 rows.
  const int cw = o.w * n, ch = o.h * n;  // rounded crop
  const bool nv = f.format == 0x801;
  if (impl == kOurs) {
    ORW_ScaleCropImage(nullptr, &f.rec, &o.rec, nullptr, n, 0);
    return;
  }
  if (impl == kOpenCV) {
    cv::Mat y(ch, cw, CV_8UC1, (void*)f.y.data(), kW);
    // The destination Mats wrap the planes of Out. Their size and type already match what resize
    // and split produce, so OpenCV writes in place instead of allocating.
    cv::Mat dy(o.h, o.w, CV_8UC1, o.p[0].data(), o.w);
    cv::resize(y, dy, dy.size(), 0, 0, cv::INTER_AREA);
    cv::Mat du(o.h, o.w, CV_8UC1, o.p[1].data(), o.w);
    cv::Mat dv(o.h, o.w, CV_8UC1, o.p[2].data(), o.w);
    if (nv) {
      cv::Mat uv(ch / 2, cw / 2, CV_8UC2, (void*)f.c1.data(), kW);
      // The chroma is reduced while still interleaved, in tmp, and then split: the first byte of
      // each pair goes to plane 1, the second to plane 2.
      cv::Mat small(o.h, o.w, CV_8UC2, tmp.data(), 2 * o.w);
      cv::resize(uv, small, small.size(), 0, 0, cv::INTER_AREA);
      cv::Mat planes[2] = {du, dv};
      cv::split(small, planes);
    } else {
      cv::Mat u(ch / 2, cw / 2, CV_8UC1, (void*)f.c1.data(), kW / 2);
      cv::Mat v(ch / 2, cw / 2, CV_8UC1, (void*)f.c2.data(), kW / 2);
      cv::resize(u, du, du.size(), 0, 0, cv::INTER_AREA);
      cv::resize(v, dv, dv.size(), 0, 0, cv::INTER_AREA);
    }
    return;
  }
  libyuv::ScalePlane(f.y.data(), kW, cw, ch, o.p[0].data(), o.w, o.w, o.h, libyuv::kFilterBox);
  if (nv) {
    const MUInt8* uv = f.c1.data();
    int uvStride = kW;
    // With factor 2 the chroma crop already has the output size (2000 x 1500), so the source is
    // split directly and tmp stays unused.
    if (cw / 2 != o.w) {
      libyuv::UVScale(f.c1.data(), kW, cw / 2, ch / 2, tmp.data(), 2 * o.w, o.w, o.h,
                      libyuv::kFilterBox);
      uv = tmp.data();
      uvStride = 2 * o.w;
    }
    libyuv::SplitUVPlane(uv, uvStride, o.p[1].data(), o.w, o.p[2].data(), o.w, o.w, o.h);
  } else {
    libyuv::ScalePlane(f.c1.data(), kW / 2, cw / 2, ch / 2, o.p[1].data(), o.w, o.w, o.h,
                       libyuv::kFilterBox);
    libyuv::ScalePlane(f.c2.data(), kW / 2, cw / 2, ch / 2, o.p[2].data(), o.w, o.w, o.h,
                       libyuv::kFilterBox);
  }
}

void BM_Resample(benchmark::State& state, Impl impl, MUInt32 fmt, int n) {
  const Frame& f = GetFrame(fmt);
  Out o(n);
  // Room for one interleaved chroma pair per output pixel, allocated once so that the loop does
  // not time it.
  std::vector<MUInt8> tmp((size_t)o.w * o.h * 2);
  for (auto _ : state) {
    RunOnce(impl, f, n, o, tmp);
    // Makes the compiler treat the output as read, so the writes of each iteration are kept.
    benchmark::ClobberMemory();
  }
  g_checksum += o.Checksum();
  benchmark::DoNotOptimize(g_checksum);
  // Counts source bytes, 4000 * 3000 * 3 / 2 = 18,000,000 per frame for either format, whatever
  // the factor.
  state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 3 / 2);
}

std::string CaseName(MUInt32 fmt, int n) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%x/%d", fmt, n);
  return b;
}

// Keeps each run's real time per iteration for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  std::set<std::string> repeated;
  // Single runs of a case overwrite one another until its median arrives; from then on the name is
  // in repeated and only another median may replace the value. The times are in milliseconds, the
  // unit set at registration.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // One figure per case: the median when repetitions run, else the run.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && (r.run_type != Run::RT_Iteration || r.iterations <= 0)) continue;
      std::string name = r.run_name.function_name;
      if (median || !ns.count(name) || !repeated.count(name)) ns[name] = r.GetAdjustedRealTime();
      if (median) repeated.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  const MUInt32 fmts[] = {0x801, 0x601};
  const int factors[] = {2, 3, 4, 8};  // 8: the working scale of a 4000 x 3000 frame
  // The three implementations of a case are registered one after another, so its rows stand
  // together in the console table.
  for (MUInt32 fmt : fmts)
    for (int n : factors)
      for (Impl impl : {kOurs, kOpenCV, kLibyuv})
        benchmark::RegisterBenchmark((std::string(kImplName[impl]) + "/" + CaseName(fmt, n)).c_str(),
                                     BM_Resample, impl, fmt, n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nours / peer (real time per frame; below 1 = ours faster)\n");
  std::printf("%-10s %10s %10s %10s %14s %14s\n", "case", "ours ms", "opencv ms", "libyuv ms",
              "ours/opencv", "ours/libyuv");
  for (MUInt32 fmt : fmts)
    for (int n : factors) {
      const std::string c = CaseName(fmt, n);
      // Returns 0 for a case that did not run, for example when a filter left it out. Without our
      // time the row is dropped; without a peer's time its ratio prints as 0.000.
      auto get = [&](Impl i) {
        auto it = rep.ns.find(std::string(kImplName[i]) + "/" + c);
        return it == rep.ns.end() ? 0.0 : it->second;
      };
      const double o = get(kOurs), cvt = get(kOpenCV), yt = get(kLibyuv);
      if (o <= 0) continue;
      std::printf("%-10s %10.3f %10.3f %10.3f %14.3f %14.3f\n", c.c_str(), o, cvt, yt,
                  cvt > 0 ? o / cvt : 0.0, yt > 0 ? o / yt : 0.0);
    }
  std::printf("checksum %llx\n", (unsigned long long)g_checksum);
  benchmark::Shutdown();
  return 0;
}
