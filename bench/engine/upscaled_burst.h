// The stairs burst scaled up to phone size in 0x801, with its face boxes
// scaled alike, as the engine benchmarks' input.
#ifndef KV_BENCH_UPSCALED_BURST_H
#define KV_BENCH_UPSCALED_BURST_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "burst_fixture.h"
#include "okelvory_engine.h"

struct UpscaledBurst {
  UpscaledBurst(int frameCount, int w, int h) : count(frameCount) {
    for (int i = 0; i < frameCount; ++i) {
      OSVL_OFFSCREEN* small = DecodeToNV12(BurstFrame(i + 1));
      if (!small) return;
      const double sx = (double)w / small->width, sy = (double)h / small->height;
      std::vector<OKELVORY_FACEREC> v;
      for (const MRECT& r : BurstFaces(i + 1)) {
        OKELVORY_FACEREC f = {};
        f.rcFace = MRECT{(MInt32)(r.left * sx), (MInt32)(r.top * sy), (MInt32)(r.right * sx), (MInt32)(r.bottom * sy)};
        f.lOrient = 1;
        f.lBlink = 1;
        v.push_back(f);
      }
      faces.push_back(v);
      frames.push_back(UpscaleNV12(small, w, h));
      OKELVORYFreeImage_OOD(&small, nullptr);
      jpegs.push_back(EncodeNV12Jpeg(frames.back()));
    }
    for (auto& v : faces) lists.push_back({v.data(), (MInt32)v.size()});
    info = {lists.data(), (MInt32)lists.size(), 0, 0};
    arr = {frames.data(), nullptr, 0, (MInt32)frames.size()};
  }
  ~UpscaledBurst() {
    for (auto* f : frames) OKELVORYFreeImage_OOD(&f, nullptr);
  }
  UpscaledBurst(const UpscaledBurst&) = delete;
  UpscaledBurst& operator=(const UpscaledBurst&) = delete;
  bool ok() const { return (int)frames.size() == count; }
  // Fresh face records: the analysis writes blur values into them.
  void ResetFaces() {
    for (auto& v : faces)
      for (auto& f : v) f.dwOriginBlur = 0;
  }
  int count;
  std::vector<OSVL_OFFSCREEN*> frames;
  std::vector<std::vector<OKELVORY_FACEREC>> faces;
  std::vector<OKELVORY_FACELIST> lists;
  std::vector<std::vector<unsigned char>> jpegs;
  OKELVORY_FACEINFO info = {};
  OKELVORY_IMGARRAY arr = {};
};

// Runs the benchmarks that the command line selects and keeps each one's
// real time by function name, for the ratios printed after them.
inline void RunKeepingTimes(int* argc, char** argv, std::map<std::string, double>* times) {
  benchmark::Initialize(argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    explicit Reporter(std::map<std::string, double>* t) : times(t) {}
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& r : runs)
        if (kvSummaryRun(r)) (*times)[r.run_name.function_name] = r.GetAdjustedRealTime();
      ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double>* times;
  } reporter(times);
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

#endif
