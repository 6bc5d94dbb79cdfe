// Whole-picture face detection: OFD_StillImageFaceDetection on burst frames
// enlarged to 4000 x 2250 I420 (12 MP input, working size 600), beside
// OpenCV's CascadeClassifier (frontal Haar alt2 and the improved frontal
// LBP cascade) on the same frame reduced to 600 pixels, scale factor 1.2,
// minimum face 20.  Our engine searches five poses at priority 8 (four
// rotations) and at priority 3 (one).  Poses without a shipped table (KV_HAVE_FACE_MODELS) run
// on fixed-seed built tables that reject every window.  Single thread.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/objdetect.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "real_models.h"

namespace {

using namespace fdrig;

// Times the engine and two OpenCV cascades over the same photos and prints how they compare. The
// main function gives RatioReporter to the library, which runs the benchmarks registered below;
// they take their pictures from frames(), and the engine takes its tables from models(), both kept
// for the whole process once built. One iteration covers all loaded frames, so the reporter
// divides by their number before Finalize forms the ratios.
const char* kFrames[] = {"frame_001.jpg", "frame_004.jpg", "frame_007.jpg"};

// The record o holds bare pointers into the buffer of yuv, so it can be used only while a Mat
// still owns that buffer.
struct Frame {
  cv::Mat yuv;   // I420 of the enlarged frame
  cv::Mat grey;  // 600-pixel grey for the peers
  OSVL_OFFSCREEN o{};
};

// Decodes and scales on the first call and returns the same list afterwards, which keeps this work
// out of the timed loops. If no photo could be read the list stays empty, the benchmarks skip with
// an error, and the next call tries the files again.
std::vector<Frame>& frames() {
  static std::vector<Frame> v;
  if (!v.empty()) return v;
  for (const char* f : kFrames) {
    cv::Mat bgr = cv::imread(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/" + f);
    // A missing photo only shortens the set; the figures per image divide by the real number of
    // frames, so they still hold.
    if (bgr.empty()) continue;
    Frame fr;
    cv::Mat big;
    cv::resize(bgr, big, cv::Size(4000, 2250), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(big, fr.yuv, cv::COLOR_BGR2YUV_I420);
    cv::Mat g;
    cv::cvtColor(big, g, cv::COLOR_BGR2GRAY);
    // 2250 * 600 / 4000 is 337.5, taken as 338 rows.
    cv::resize(g, fr.grey, cv::Size(600, 338), 0, 0, cv::INTER_AREA);
    v.push_back(fr);
  }
  for (Frame& fr : v) {
    fr.o.format = 0x601;
    fr.o.width = 4000;
    fr.o.height = 2250;
    // The I420 Mat is one continuous block: 9,000,000 bytes of luma, then two chroma planes of
    // 2000 x 1125, or 2,250,000 bytes each. The pointers below step through it by those sizes.
    fr.o.plane[0] = fr.yuv.data;
    fr.o.plane[1] = fr.yuv.data + 4000 * 2250;
    fr.o.plane[2] = fr.o.plane[1] + 2000 * 1125;
    fr.o.pitch[0] = 4000;
    fr.o.pitch[1] = fr.o.pitch[2] = 2000;
  }
  return v;
}

// The static owner keeps the tables alive, so the returned pointer stays valid for each engine
// built from it. The line with the number of shipped tables is printed once, on the first call.
const OFD_MODEL_SET* models() {
  static auto m = [] {
    auto t = makeModels(Mode::RejectAll, Mode::RejectAll, 14, 3);
    std::printf("poses with shipped tables: %d\n", useShippedTables(*t));
    return t;
  }();
  return &m->set;
}

void BM_OfdStillImage(benchmark::State& state) {
  const int priority = (int)state.range(0);
  auto& fs = frames();
  if (fs.empty()) {
    state.SkipWithError("no burst frames");
    return;
  }
  // Engine and tables are set up before the loop, so only the detection calls are timed.
  Engine en(models(), priority, 30, 10, 10u << 20);
  if (en.init != 0) {
    state.SkipWithError("engine init failed");
    return;
  }
  Result res;
  int64_t faces = 0;
  for (auto _ : state) {
    for (Frame& f : fs) {
      OFD_StillImageFaceDetection(en.mgr.h, en.e, &f.o, &res.r, nullptr, nullptr);
      faces += res.r.nFace;
    }
  }
  benchmark::DoNotOptimize(faces);
  // The divisor is iterations times frames: 12 faces in 2 iterations over 3 frames give 2 faces
  // per image.
  state.counters["faces/img"] = (double)faces / (double)(state.iterations() * fs.size());
  state.SetItemsProcessed(state.iterations() * (int64_t)fs.size());
}

// Shared body of both OpenCV benchmarks, which differ only in the cascade file. Loading happens
// before the loop and is not timed.
void runPeer(benchmark::State& state, const char* path) {
  auto& fs = frames();
  cv::CascadeClassifier cc;
  if (fs.empty() || !cc.load(path)) {
    state.SkipWithError("peer cascade or frames missing (opencv-data)");
    return;
  }
  int64_t faces = 0;
  std::vector<cv::Rect> out;
  for (auto _ : state) {
    for (Frame& f : fs) {
      // The arguments after the scale factor are 3 neighbours for a detection to count, no flags,
      // and the minimum size.
      cc.detectMultiScale(f.grey, out, 1.2, 3, 0, cv::Size(20, 20));
      faces += (int64_t)out.size();
    }
  }
  benchmark::DoNotOptimize(faces);
  state.counters["faces/img"] = (double)faces / (double)(state.iterations() * fs.size());
  state.SetItemsProcessed(state.iterations() * (int64_t)fs.size());
}

void BM_OpenCVHaarAlt2(benchmark::State& s) {
  runPeer(s, "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml");
}
void BM_OpenCVLbpImproved(benchmark::State& s) {
  runPeer(s, "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml");
}

BENCHMARK(BM_OfdStillImage)->ArgName("priority")->Arg(8)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenCVHaarAlt2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenCVLbpImproved)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Milliseconds per image of each benchmark (the median with repetitions),
// then ours / peer per photo.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The key joins function name and arguments, giving "BM_OfdStillImage/priority:8" for the
    // engine. A peer has no arguments, so its key ends in a bare slash, and the lookups in
    // Finalize must spell it that way.
    for (const Run& r : runs)
      if (kvSummaryRun(r)) ms[r.run_name.function_name + "/" + r.run_name.args] =
                               r.GetAdjustedRealTime() / (double)frames().size();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Tests with count first, because indexing the map directly would insert an entry for a
    // benchmark that did not run.
    auto at = [&](const std::string& k) { return ms.count(k) ? ms[k] : 0.0; };
    const double alt2 = at("BM_OpenCVHaarAlt2/"), lbp = at("BM_OpenCVLbpImproved/");
    std::printf("ms per image: Haar alt2 %.2f, LBP improved %.2f\n", alt2, lbp);
    for (const char* prio : {"8", "3"}) {
      const double ours = at(std::string("BM_OfdStillImage/priority:") + prio);
      // An engine run that was filtered out gets no line, while a missing peer shows a ratio of
      // 0.00.
      if (ours <= 0) continue;
      std::printf("priority %s: engine %.2f ms per image; ours / peer: Haar alt2 %.2f, LBP improved %.2f\n",
                  prio, ours, alt2 > 0 ? ours / alt2 : 0.0, lbp > 0 ? ours / lbp : 0.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Holds OpenCV to one thread, so that its times compare with the single-threaded engine run.
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
